// Reading one entry of the daemon directory in the configuration
// (NumDaemonConfig and the "%02d_Daemon_..." values). Shared by Rconnect in
// tcplink and by the macro engine's hook commands, which walk the entries in
// their own order with their own log lines.
//
// Thread-safety: stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace daemon_directory {

constexpr std::size_t kValueSize = 128;  // every directory value is read into 128 bytes

enum class Field { kName, kDataSource, kActive, kHost, kPort };

// Value name of `field` for entry `entry` (01, 02, ... 100 ...), for example
// "02_Daemon_Port".
std::string value_name(int entry, Field field);

// Reads NumDaemonConfig. On failure logs the error line
// "Registry key NumDaemonConfig not found\n" under `log_source` and returns false.
bool read_count(int* count, const char* log_source, int log_line);

// Reads one value of an entry into `out` (cleared first). On failure logs the
// error line "Registry key %s not found\n" under `log_source` and returns false.
bool read_field(int entry, Field field, char (&out)[kValueSize], const char* log_source,
                int log_line);

// Leading decimal integer of a value (atoi rules: no digits gives 0).
int to_number(const char* text);

}  // namespace daemon_directory
