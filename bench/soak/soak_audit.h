// The soak's accounting: where the WRITE ids ended up (database rows, backup
// ".sav" and bad-data ".err" files), the server process's descriptor count
// and resident memory, and which files it has open.
//
// Thread-safety: plain functions on their arguments; call from one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace soak {

using IdCounts = std::map<std::int64_t, int>;

// Rows per id of `table` (columns id, who) on the data source. False and
// *error on failure.
bool database_ids(const std::string& dsn, const std::string& user, const std::string& password,
                  const std::string& table, IdCounts* ids, std::string* error);

// Ids of the WRITE texts ("... values (<id>, ...") in the files of folder
// whose names end with suffix (".sav" or ".err"), one count per occurrence.
IdCounts file_ids(const std::string& folder, const std::string& suffix);

struct ProcessFigures {
  int descriptors = -1;
  long rss_kb = -1;
};

// Open descriptors (/proc/<pid>/fd) and VmRSS of a running process.
ProcessFigures process_figures(pid_t pid);

// True when the running process has `path` open under that name (a file
// that was renamed over or removed shows as "<path> (deleted)" instead).
bool has_file_open(pid_t pid, const std::string& path);

}  // namespace soak
