// Daemon directory values: names, reads and number conversion.
#include "daemon_directory.h"

#include <cstdio>
#include <cstdlib>

#include "baseutil.h"

namespace daemon_directory {
namespace {

const char* suffix(Field field) {
  switch (field) {
    case Field::kName: return "Daemon_Name";
    case Field::kDataSource: return "Data_Source";
    case Field::kActive: return "Daemon_Active";
    case Field::kHost: return "Daemon_Host";
    case Field::kPort: return "Daemon_Port";
  }
  // Reached only for a value outside the enumerators; value_name then yields just the number and
  // an underscore.
  return "";
}

// The array reference fixes the buffer at kValueSize, matching the size passed on. The caller's
// source and line go into the log, so the entry points at the caller.
bool read_value(const char* name, char (&out)[kValueSize], const char* log_source, int log_line) {
  if (sub_regread(name, out, kValueSize) == 0) return true;
  logput(0, log_source, log_line, "Registry key %s not found\n", name);
  return false;
}

}  // namespace

std::string value_name(int entry, Field field) {
  char name[64];
  // The width is a minimum: 7 with kHost gives "07_Daemon_Host", while 100 keeps its three digits.
  std::snprintf(name, sizeof name, "%02d_%s", entry, suffix(field));
  return name;
}

bool read_count(int* count, const char* log_source, int log_line) {
  char value[kValueSize];
  // On failure *count is left untouched.
  if (!read_value("NumDaemonConfig", value, log_source, log_line)) return false;
  *count = to_number(value);
  return true;
}

bool read_field(int entry, Field field, char (&out)[kValueSize], const char* log_source,
                int log_line) {
  return read_value(value_name(entry, field).c_str(), out, log_source, log_line);
}

int to_number(const char* text) {
  // strtol clamps out-of-range numbers instead of overflowing like atoi may.
  long value = std::strtol(text, nullptr, 10);
  // Where long is 64 bits, "3000000000" parses intact and is cut to 2147483647 here, before the
  // cast could change it.
  if (value > 2147483647L) return 2147483647;
  if (value < -2147483647L - 1) return -2147483647 - 1;
  return static_cast<int>(value);
}

}  // namespace daemon_directory
