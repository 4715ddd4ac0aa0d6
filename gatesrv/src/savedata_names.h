// Names of the backup and bad-data files in the savedata folder, written and
// recognised side by side so that the two cannot drift apart: "Q" followed by
// the local time as 14 digits (YYYYMMDDhhmmss), then ".sav" for a backup of
// the write cache or ".err" for a bad-data file.
//
// Thread-safety: pure functions, apart from reading the clock and time zone.
#pragma once

#include <string>

namespace gatesrv {

// The name of a backup file written now.
std::string backup_file_name();

// The name of a bad-data file written now.
std::string bad_data_file_name();

// True for a name that backup_file_name gives ("Q" + 14 digits + ".sav").
bool is_timed_backup_name(const std::string& name);

// The order backups are reloaded in: timed names first, oldest first (their
// digits sort as their times), then any other names in name order.
bool backup_loads_before(const std::string& a, const std::string& b);

}  // namespace gatesrv
