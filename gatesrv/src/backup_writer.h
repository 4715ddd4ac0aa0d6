// Writing cached texts to files in the savedata folder: the backup of the
// write cache (all-entries mode at shutdown and on signals, flush mode on
// request or when the cache is full) and the bad-data file of given-up texts.
//
// Thread-safety: backups serialise on the cache lock; the bad-data write
// only appends to a file and may run in any thread.
#pragma once

#include <string>

namespace gatesrv {

enum class BackupMode { kAllEntries, kFlush };

// Reads savedata. Returns false (after the "Registry key" error line) when it
// is missing. *storage_on is false, with the "data storage disabled" error
// line, when the value is empty or begins with "none".
bool read_savedata(std::string* folder, bool* storage_on);

// A file name from the local time, "Q%Y%m%d%H%M%S" followed by `suffix`,
// joined to `folder`.
std::string timed_file_path(const std::string& folder, const char* suffix);

// Backs up the cache in `mode`, taking the cache lock.
void backup_cache(BackupMode mode);

// As backup_cache, with the cache lock already held by the caller.
void backup_cache_locked(BackupMode mode);

// Appends a given-up text unchanged to a bad-data file. With storage off the
// text is dropped with an error line.
void write_bad_data(const char* text);

}  // namespace gatesrv
