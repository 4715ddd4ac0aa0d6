// Rconnect: connection to the first active "rdaemon" of the daemon directory
// that serves a given data source. The directory is read again on every call.
#include <cstring>

#include "baseutil.h"
#include "daemon_directory.h"
#include "tcplink.h"

namespace {

namespace dd = daemon_directory;

// Tries one directory entry; returns the connected socket or -1 to go on
// with the next entry. Each value is read only when the previous test passed.
int try_entry(int entry, const char* data_source) {
  char value[dd::kValueSize];
  if (!dd::read_field(entry, dd::Field::kName, value, __FILE__, __LINE__)) return -1;
  if (std::strcmp(value, "rdaemon") != 0) {
    logput(1, __FILE__, __LINE__, "entry table %d is not for rdaemon\n", entry);
    return -1;
  }
  logput(1, __FILE__, __LINE__, "Rdaemon found at sector %d\n", entry);

  if (!dd::read_field(entry, dd::Field::kDataSource, value, __FILE__, __LINE__)) return -1;
  if (std::strcmp(value, data_source) != 0) {
    logput(1, __FILE__, __LINE__, "Acceptable data source not matched (%s) \n", value);
    return -1;
  }

  if (!dd::read_field(entry, dd::Field::kActive, value, __FILE__, __LINE__)) return -1;
  if (dd::to_number(value) < 1) {
    logput(0, __FILE__, __LINE__, "R-Daemon %d is not active\n", entry);
    return -1;
  }
  logput(1, __FILE__, __LINE__, "Right & Active R-Daemon entry found at sector %d\n", entry);

  if (!dd::read_field(entry, dd::Field::kPort, value, __FILE__, __LINE__)) return -1;
  int port = dd::to_number(value);
  char host[dd::kValueSize];
  if (!dd::read_field(entry, dd::Field::kHost, host, __FILE__, __LINE__)) return -1;
  logput(1, __FILE__, __LINE__, "Connecting to the rdaemon %s - %d\n", host, port);

  int sock = NPtransfer(host, port);
  if (sock < 0) {
    logput(0, __FILE__, __LINE__, "Connecting to the rdaemon %s %d failed\n", host, port);
    return -1;
  }
  logput(1, __FILE__, __LINE__, "Connect complete. function complete\n");
  return sock;
}

}  // namespace

extern "C" int Rconnect(const char* data_source) {
  int count = 0;
  if (!dd::read_count(&count, __FILE__, __LINE__)) return -1;
  if (data_source == nullptr) data_source = "";
  // A wide counter, so that a count of INT_MAX ends the walk instead of
  // overflowing.
  for (long long entry = 1; entry <= count; ++entry) {
    int sock = try_entry(static_cast<int>(entry), data_source);
    if (sock >= 0) return sock;
  }
  logput(1, __FILE__, __LINE__, "No Active Rdaemon entry found\n");
  return -1;
}
