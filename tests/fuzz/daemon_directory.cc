// Fuzz target of the daemon directory entries (NumDaemonConfig and the
// "NN_Daemon_..." values) as the two walkers read them: Rconnect looking for
// an active "rdaemon" of a data source, and the macro engine's hook request
// looking for an active "dialhub". Input: one byte giving the length of the
// data-source name (0..31), the name, then the configuration text, which
// follows the fixed log lines.
//
// Every connection stays on this machine: the input's own host and port
// lines are dropped and every entry up to 64 gets host 127.0.0.1 and a port
// that this process holds bound without listening, so each attempt is
// refused at once. Inputs whose
// count is above 64 are skipped (a walk reads five values per entry).
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baseutil.h"
#include "daemon_directory.h"
#include "device_commands.h"
#include "fuzz_env.h"
#include "fuzz_input.h"
#include "tcplink.h"

namespace {

namespace dd = daemon_directory;

constexpr int kMaxEntries = 64;

// A loopback port bound (never listening) for the life of the process.
int closed_port() {
  static const int port = [] {
    int bound = 0;
    fuzzenv::bind_loopback(&bound);  // kept open for the life of the process
    return bound;
  }();
  return port;
}

bool ends_with_ignoring_case(const std::string& text, const char* suffix) {
  std::size_t n = std::strlen(suffix);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The input's configuration text without the lines that name a host or a
// port, then a loopback host and a closed port for every entry.
std::string confined(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::string name = line.substr(0, line.find('='));
    if (!ends_with_ignoring_case(name, "_Daemon_Host") &&
        !ends_with_ignoring_case(name, "_Daemon_Port")) {
      out += line + "\n";
    }
    start = end + 1;
  }
  for (int entry = 1; entry <= kMaxEntries; ++entry) {
    out += dd::value_name(entry, dd::Field::kHost) + "=127.0.0.1\n";
    out += dd::value_name(entry, dd::Field::kPort) + "=" + std::to_string(closed_port()) + "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  fuzzenv::InputReader in(data, size);
  std::unique_ptr<char[]> data_source = in.text(in.byte() % 32);
  std::size_t length = 0;
  std::unique_ptr<char[]> text = in.rest(&length);
  fuzzenv::write_config(confined(std::string(text.get(), length)));

  int count = 0;
  bool counted = dd::read_count(&count, __FILE__, __LINE__);
  if (counted && count > kMaxEntries) return 0;
  for (int entry = 1; entry <= count; ++entry) {
    char value[dd::kValueSize];
    for (dd::Field field : {dd::Field::kName, dd::Field::kDataSource, dd::Field::kActive}) {
      if (dd::read_field(entry, field, value, __FILE__, __LINE__) &&
          std::memchr(value, '\0', sizeof value) == nullptr) {
        std::abort();
      }
    }
  }
  // No entry can be connected to, so neither walk may report a connection.
  if (Rconnect(data_source.get()) >= 0) std::abort();
  if (macroeng::sub_daemon_request(3, macroeng::kOffHookCode) != (counted ? 0 : -1)) std::abort();
  return 0;
}
