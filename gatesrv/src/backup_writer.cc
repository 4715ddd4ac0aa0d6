// Backup files ("Q<time>.sav") and bad-data files ("Q<time>.err") in the
// savedata folder, one text per line.
#include "backup_writer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "durable_writes.h"
#include "gatesrv_log.h"
#include "log_text.h"
#include "savedata_folder.h"
#include "savedata_names.h"
#include "stats.h"
#include "write_cache.h"
#include "write_journal.h"

namespace gatesrv {
namespace {

// Appends `data` to file `name` of `folder`, logging the failure. True when
// the file holds all of it.
bool append_to_file(const SavedataFolder& folder, const std::string& name,
                    const std::string& data, const char* open_error_format) {
  switch (folder.append(name, data)) {
    case SavedataFolder::AppendResult::kDone:
      return true;
    case SavedataFolder::AppendResult::kOpenFailed:
      GS_LOG(GS_ERROR, open_error_format, folder.file_path(name).c_str());
      return false;
    case SavedataFolder::AppendResult::kWriteFailed:
      GS_LOG(GS_ERROR, "File (%s) write error\n", folder.file_path(name).c_str());
      return false;
  }
  return false;
}

// Writes the texts of the slots marked in `to_file` to a backup file.
// `moving` names their journal records: the journal notes the move (file and
// position) before the file holds the texts, so that a crash in between is
// settled at the next start. False when the texts are not all in the file
// (the reason is logged).
bool write_backup_file(const std::string& path, const bool (&to_file)[kCacheSlots],
                       const std::vector<std::uint64_t>& moving) {
  SavedataFolder folder(path);
  if (!folder.ok()) return false;
  const std::string name = backup_file_name();
  std::string lines;
  for (int i = 0; i < kCacheSlots; ++i) {
    if (!to_file[i]) continue;
    lines += cache_slot(i).text;
    lines += '\n';
  }
  long offset = 0;
  if (!moving.empty() && !write_journal().begin_move(name, moving, &offset)) {
    GS_LOG(GS_ERROR, "File write error, data kept in Queue\n");
    return false;
  }
  if (!append_to_file(folder, name, lines, "File (%s) open error\n")) {
    if (!moving.empty()) write_journal().move_failed(name, offset);
    return false;
  }
  if (!moving.empty()) write_journal().moved(moving);
  stats::cache_backup_written();
  return true;
}

}  // namespace

bool backup_cache_locked(BackupMode mode) {
  GS_LOG(GS_NORMAL, "Queue backup start\n");
  std::string path;
  bool storage_on = false;
  const bool have_folder = read_savedata(&path, &storage_on);
  if (cache_empty_locked()) {
    GS_LOG(GS_NORMAL, "No data in Queue\n");
    return true;
  }
  // With the write journal, an all-entries backup leaves journaled texts in
  // the journal, which brings them back at the next start with their ledger
  // ids; only texts without a journal record need the file then.
  const bool journal = journal_enabled();
  bool selected[kCacheSlots] = {};
  bool to_file[kCacheSlots] = {};
  bool any_to_file = false;
  std::vector<std::uint64_t> moving;  // journal records of the texts written
  for (int i = 0; i < kCacheSlots; ++i) {
    const CacheSlot& slot = cache_slot(i);
    if (slot.in_use == 0) continue;
    if (mode == BackupMode::kAllEntries) {
      GS_LOG(GS_NORMAL, "reminding data find on slot %d\n", i);
    } else {
      if (slot.countdown <= 0) continue;
      // A text whose commit may have happened keeps its slot: in a backup
      // file it would lose the ledger id that its retry looks up.
      if (slot.maybe_ran && slot.ledger_id[0] != '\0') continue;
      GS_LOG(GS_NORMAL, "flush data find on slot %d\n", i);
    }
    selected[i] = true;
    to_file[i] = !(journal && mode == BackupMode::kAllEntries && slot.journal_seq != 0);
    any_to_file = any_to_file || to_file[i];
    if (to_file[i] && slot.journal_seq != 0) moving.push_back(slot.journal_seq);
  }
  if (have_folder && !storage_on) {
    for (int i = 0; i < kCacheSlots; ++i) {
      if (!selected[i]) continue;
      if (to_file[i]) log_dropped_text(i, cache_slot(i).text);
      cache_free_slot_locked(i);
    }
    return true;
  }
  // Texts leave the cache only once the file holds them all. In flush mode
  // the file is created even when no text qualifies.
  const bool need_file = any_to_file || mode == BackupMode::kFlush;
  if (!have_folder || (need_file && !write_backup_file(path, to_file, moving))) {
    // A flush leaves the texts in their slots for the process that goes on.
    // The all-entries backup is the last thing a process does: a text meant
    // for the file (one without a journal record) ends with it.
    bool lost = false;
    for (int i = 0; i < kCacheSlots; ++i) {
      if (!to_file[i]) continue;
      const char* text = cache_slot(i).text;
      if (mode == BackupMode::kFlush) {
        GS_LOG(GS_ERROR, "Queue backup failed, data kept in slot %d = (%s)\n", i,
               baseutil::log_text(text).c_str());
      } else {
        lost = true;
        GS_LOG(GS_ERROR, "Queue backup failed, data lost from slot %d = (%s)\n", i,
               baseutil::log_text(text).c_str());
      }
    }
    return !lost;
  }
  for (int i = 0; i < kCacheSlots; ++i) {
    if (selected[i]) cache_free_slot_locked(i);
  }
  return true;
}

bool backup_cache(BackupMode mode) {
  std::lock_guard<std::mutex> hold(cache_mutex());
  return backup_cache_locked(mode);
}

void write_bad_data(const char* text) {
  std::string path;
  bool storage_on = false;
  bool written = false;
  if (read_savedata(&path, &storage_on) && storage_on) {
    SavedataFolder folder(path);
    bool breaks_line = std::strpbrk(text, "\r\n") != nullptr;
    std::string line = (breaks_line ? baseutil::log_text(text) : std::string(text)) + "\n";
    written = folder.ok() &&
              append_to_file(folder, bad_data_file_name(), line, "File %s open error\n");
  }
  if (written) stats::cache_bad_data_written();
  if (!written) GS_LOG(GS_ERROR, "Bad data not written, dropped = (%s)\n", baseutil::log_text(text).c_str());
}

}  // namespace gatesrv
