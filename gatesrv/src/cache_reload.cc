// Reload of backed-up cache texts: every "*.sav" file of the savedata folder
// in listing order, one text per line (LF or CR LF line ends).
#include "cache_reload.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup_writer.h"
#include "durable_writes.h"
#include "datasource_definition.h"
#include "gatesrv_log.h"
#include "write_cache.h"

namespace gatesrv {
namespace {

// Replaces the file with its bytes from `offset` on (the lines not yet
// loaded), so that a later start does not run the loaded lines twice.
void keep_rest_of_file(std::FILE* file, const std::string& path, long offset) {
  std::string temp = path + ".rest";
  std::FILE* out = std::fopen(temp.c_str(), "w");
  bool ok = out != nullptr && std::fseek(file, offset, SEEK_SET) == 0;
  char chunk[4096];
  std::size_t n;
  while (ok && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    ok = std::fwrite(chunk, 1, n, out) == n;
  }
  if (ok && std::ferror(file)) ok = false;
  if (out != nullptr) ok = (std::fflush(out) == 0 && ::fsync(fileno(out)) == 0) && ok;
  if (out != nullptr) ok = (std::fclose(out) == 0) && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return;
  std::remove(temp.c_str());
  GS_LOG(GS_ERROR, "File (%s) could not be shortened, loaded lines stay in it\n", path.c_str());
}

// Loads one file. Returns false when the cache is full.
bool load_file(std::FILE* file, const std::string& path) {
  char* line = nullptr;
  std::size_t capacity = 0;
  bool full = false;
  for (;;) {
    long offset = std::ftell(file);
    ssize_t length = ::getline(&line, &capacity, file);
    if (length < 0) break;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (length > kCacheTextMax) {
      GS_LOG(GS_ERROR, "Queue data longer than %d characters in %s, line dropped\n", kCacheTextMax,
             path.c_str());
      continue;
    }
    int slot;
    {
      std::lock_guard<std::mutex> hold(cache_mutex());
      slot = cache_fill_free_slot_locked(line);
    }
    if (slot < 0) {
      GS_LOG(GS_ERROR, "Queue buffer overflow\n");
      keep_rest_of_file(file, path, offset);
      full = true;
      break;
    }
    GS_LOG(GS_NORMAL, "Free data find on slot %d, data to store = %s\n", slot, line);
  }
  std::free(line);
  return !full;
}

// With the write journal: takes every line of the file into the journal,
// which deletes the file and loads the lines into the cache. False when the
// journal could not take them (the file stays).
bool take_in_file(std::FILE* file, const std::string& folder, const std::string& name) {
  std::vector<std::string> lines;
  char* line = nullptr;
  std::size_t capacity = 0;
  for (;;) {
    ssize_t length = ::getline(&line, &capacity, file);
    if (length < 0) break;
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (length > kCacheTextMax) {
      GS_LOG(GS_ERROR, "Queue data longer than %d characters in %s, line dropped\n", kCacheTextMax,
             (folder + "/" + name).c_str());
      continue;
    }
    lines.emplace_back(line, static_cast<std::size_t>(length));
  }
  std::free(line);
  return durable_take_in(folder, name, lines);
}

}  // namespace

int cache_reload() {
  GS_LOG(GS_NORMAL, "Queue reloading start\n");
  char value[512];
  if (sub_regread("reload_queue", value, sizeof value) != 0) {
    GS_LOG(GS_ERROR, "Registry key %s not found\n", "reload_queue");
    return 0;
  }
  if (decimal_value(value) < 1) {
    GS_LOG(GS_NORMAL, "Queue reloading disabled\n");
    return 0;
  }
  std::string folder;
  bool storage_on = false;
  if (!read_savedata(&folder, &storage_on) || !storage_on) return 0;
  std::string pattern = folder + "/*.sav";
  GS_LOG(GS_NORMAL, "Search for : %s\n", pattern.c_str());
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int result = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (::fnmatch("*.sav", entry->d_name, FNM_PERIOD) != 0) continue;
    std::string path = folder + "/" + entry->d_name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    GS_LOG(GS_NORMAL, "File = %s\n", path.c_str());
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
      GS_LOG(GS_ERROR, "File (%s) open error\n", path.c_str());
      result = -1;
      break;
    }
    if (journal_enabled()) {
      const bool taken = take_in_file(file, folder, entry->d_name);
      std::fclose(file);
      if (!taken) {
        result = -1;
        break;
      }
      continue;
    }
    bool loaded_all = load_file(file, path);
    std::fclose(file);
    if (!loaded_all) {
      result = -1;
      break;
    }
    std::remove(path.c_str());
  }
  ::closedir(dir);
  return result;
}

}  // namespace gatesrv
