// Backup files ("Q<time>.sav", one cached text per line) and bad-data files
// ("Q<time>.err", given-up texts appended unchanged) in the savedata folder.
#include "backup_writer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "durable_writes.h"
#include "gatesrv_log.h"
#include "write_cache.h"
#include "write_journal.h"

namespace gatesrv {

bool read_savedata(std::string* folder, bool* storage_on) {
  char value[1024];
  if (sub_regread("savedata", value, sizeof value) != 0) {
    GS_LOG(GS_ERROR, "Registry key %s not found\n", "savedata");
    return false;
  }
  folder->assign(value);
  *storage_on = !(value[0] == '\0' || std::strncmp(value, "none", 4) == 0);
  if (!*storage_on) GS_LOG(GS_ERROR, "data storage disabled\n");
  return true;
}

std::string timed_file_path(const std::string& folder, const char* suffix) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "Q%Y%m%d%H%M%S", &local);
  return folder + "/" + name + suffix;
}

void backup_cache_locked(BackupMode mode) {
  GS_LOG(GS_NORMAL, "Queue backup start\n");
  std::string folder;
  bool storage_on = false;
  if (!read_savedata(&folder, &storage_on)) return;
  if (cache_empty_locked()) {
    GS_LOG(GS_NORMAL, "No data in Queue\n");
    return;
  }
  // With the write journal, an all-entries backup leaves journaled texts in
  // the journal, which brings them back at the next start with their ledger
  // ids; only texts without a journal record need the file then.
  const bool journal = journal_enabled();
  bool need_file = storage_on;
  if (journal && mode == BackupMode::kAllEntries) {
    need_file = false;
    for (int i = 0; i < kCacheSlots; ++i) {
      const CacheSlot& slot = cache_slot(i);
      need_file = need_file || (storage_on && slot.in_use != 0 && slot.journal_seq == 0);
    }
  }
  std::FILE* file = nullptr;
  std::string path;
  if (need_file) {
    path = timed_file_path(folder, ".sav");
    file = std::fopen(path.c_str(), "a+");
    if (file == nullptr) {
      GS_LOG(GS_ERROR, "File (%s) open error\n", path.c_str());
      return;
    }
  }
  bool selected[kCacheSlots] = {};
  bool written[kCacheSlots] = {};
  std::vector<std::uint64_t> moving;  // journal records of the texts written
  for (int i = 0; i < kCacheSlots; ++i) {
    CacheSlot& slot = cache_slot(i);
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
    written[i] = file != nullptr && !(journal && mode == BackupMode::kAllEntries &&
                                      slot.journal_seq != 0);
    if (written[i] && slot.journal_seq != 0) moving.push_back(slot.journal_seq);
  }
  long offset = 0;
  const std::string name = path.substr(folder.size() + 1);
  if (file != nullptr && !moving.empty()) {
    // The journal notes the move (file and position) before the file holds
    // the texts: a crash in between is settled at the next start.
    if (!write_journal().begin_move(name, moving, &offset)) {
      std::fclose(file);
      GS_LOG(GS_ERROR, "File write error, data kept in Queue\n");
      return;
    }
  }
  for (int i = 0; i < kCacheSlots; ++i) {
    if (written[i]) std::fprintf(file, "%s\n", cache_slot(i).text);
  }
  // Texts leave the cache only once the file holds them all; a failed write
  // keeps them (as a failed open does).
  if (file != nullptr) {
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    if (!moving.empty()) failed = failed || ::fsync(fileno(file)) != 0;
    failed = (std::fclose(file) != 0) || failed;
    if (failed) {
      if (!moving.empty()) write_journal().move_failed(name, offset);
      GS_LOG(GS_ERROR, "File write error, data kept in Queue\n");
      return;
    }
    if (!moving.empty()) write_journal().moved(moving);
  }
  for (int i = 0; i < kCacheSlots; ++i) {
    if (selected[i]) cache_free_slot_locked(i);
  }
}

void backup_cache(BackupMode mode) {
  std::lock_guard<std::mutex> hold(cache_mutex());
  backup_cache_locked(mode);
}

void write_bad_data(const char* text) {
  std::string folder;
  bool storage_on = false;
  if (!read_savedata(&folder, &storage_on)) return;
  if (!storage_on) return;  // the error line is written; the text is dropped
  std::string path = timed_file_path(folder, ".err");
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) {
    GS_LOG(GS_ERROR, "File %s open error\n", path.c_str());
    return;
  }
  std::fputs(text, file);
  std::fclose(file);
}

}  // namespace gatesrv
