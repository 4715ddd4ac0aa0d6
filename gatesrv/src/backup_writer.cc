// Backup files ("Q<time>.sav", one cached text per line) and bad-data files
// ("Q<time>.err", given-up texts appended unchanged) in the savedata folder.
#include "backup_writer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "gatesrv_log.h"
#include "write_cache.h"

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
  std::FILE* file = nullptr;
  if (storage_on) {
    std::string path = timed_file_path(folder, ".sav");
    file = std::fopen(path.c_str(), "a+");
    if (file == nullptr) {
      GS_LOG(GS_ERROR, "File (%s) open error\n", path.c_str());
      return;
    }
  }
  // Texts leave the cache only once the file holds them all; a failed write
  // keeps them (as a failed open does).
  bool selected[kCacheSlots] = {};
  for (int i = 0; i < kCacheSlots; ++i) {
    CacheSlot& slot = cache_slot(i);
    if (slot.in_use == 0) continue;
    if (mode == BackupMode::kAllEntries) {
      GS_LOG(GS_NORMAL, "reminding data find on slot %d\n", i);
    } else {
      if (slot.countdown <= 0) continue;
      GS_LOG(GS_NORMAL, "flush data find on slot %d\n", i);
    }
    selected[i] = true;
    if (file != nullptr) std::fprintf(file, "%s\n", slot.text);
  }
  if (file != nullptr) {
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    failed = (std::fclose(file) != 0) || failed;
    if (failed) {
      GS_LOG(GS_ERROR, "File write error, data kept in Queue\n");
      return;
    }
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
