// Writing cached texts to files in the savedata folder: the backup of the
// write cache (all-entries mode at shutdown and on signals, flush mode on
// request or when the cache is full) and the bad-data file of given-up texts.
// Both files hold one text per line and are created with mode 0600 (the
// texts are client SQL).
//
// Thread-safety: backups serialise on the cache lock; the bad-data write
// only appends to a file and may run in any thread.
#pragma once

namespace gatesrv {

enum class BackupMode { kAllEntries, kFlush };

// Backs up the cache in `mode`, taking the cache lock.
bool backup_cache(BackupMode mode);

// As backup_cache, with the cache lock already held by the caller. The
// selected texts leave the cache only once the backup file holds them all.
// A flush that fails keeps them in their slots and logs each text at error
// level. The all-entries backup runs as the process ends: when it fails,
// each text without a write-journal record is logged at error level as
// lost and the result is false (the caller ends with kExitTextsLost); a
// journaled text stays in the journal. With storage off (savedata empty or
// "none") the texts are dropped, each logged at error level with its text.
bool backup_cache_locked(BackupMode mode);

// The exit code of a process whose final backup lost acknowledged texts.
inline constexpr int kExitTextsLost = 3;

// Appends a given-up text as one line to a bad-data file. A text holding a
// line end is written with its control characters escaped as in log lines,
// so that it stays one line. When the text cannot be written (savedata
// missing, storage off, folder refused, file error) it is logged at error
// level with its text.
void write_bad_data(const char* text);

}  // namespace gatesrv
