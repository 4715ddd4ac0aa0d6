// Reload of backed-up cache texts: the "*.sav" files of the savedata folder,
// oldest first by the time in their names, each line by line (LF or CR LF
// line ends). A backup file holds one text per line and this server never
// caches a text with a line end, so a line that is not a whole WRITE text
// (the pieces of a text split by a line end, as older builds wrote it, or a
// last line cut short) is not loaded: it and the line it belongs to go to a
// bad-data file instead, so that nothing runs that differs from the text the
// client sent.
#include "cache_reload.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup_writer.h"
#include "durable_writes.h"
#include "datasource_definition.h"
#include "gatesrv_log.h"
#include "log_text.h"
#include "savedata_folder.h"
#include "savedata_names.h"
#include "settings.h"
#include "stats.h"
#include "write_cache.h"

namespace gatesrv {
namespace {

// One line of a backup file, without its line end.
struct Line {
  std::string text;
  long offset = 0;     // where the line starts in the file
  bool ended = false;  // a line end followed it
};

// Replaces the file with its bytes from `offset` on (the lines not yet
// loaded), so that a later start does not run the loaded lines twice.
void keep_rest_of_file(const SavedataFolder& folder, const std::string& name, std::FILE* file,
                       long offset) {
  std::string temp;
  int fd = folder.create_temporary(name + ".rest", &temp);
  std::FILE* out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
  if (out == nullptr && fd >= 0) ::close(fd);
  bool ok = out != nullptr && std::fseek(file, offset, SEEK_SET) == 0;
  char chunk[4096];
  std::size_t n;
  while (ok && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    ok = std::fwrite(chunk, 1, n, out) == n;
  }
  if (ok && std::ferror(file)) ok = false;
  if (out != nullptr) ok = (std::fflush(out) == 0 && ::fsync(fileno(out)) == 0) && ok;
  if (out != nullptr) ok = (std::fclose(out) == 0) && ok;
  if (ok && folder.replace(temp, name)) return;
  if (fd >= 0) folder.remove(temp);
  GS_LOG(GS_ERROR, "File (%s) could not be shortened, loaded lines stay in it\n",
         folder.file_path(name).c_str());
}

// Loads the lines of one backup file into the cache, or, with `collect`,
// gathers them there instead (for the write journal). Returns false when the
// cache is full; the file then keeps the lines from the first one not
// loaded.
class FileLoader {
 public:
  FileLoader(const SavedataFolder& folder, const std::string& name, std::FILE* file,
             std::vector<std::string>* collect = nullptr)
      : folder_(folder), name_(name), file_(file), collect_(collect) {}
  ~FileLoader() { std::free(buffer_); }
  FileLoader(const FileLoader&) = delete;
  FileLoader& operator=(const FileLoader&) = delete;

  bool load() {
    Line line;
    while (read_line(&line)) {
      if (line.text.compare(0, 5, "WRITE") != 0) {
        // A piece of a text split by a line end: the text it belongs to
        // began on the line before.
        if (have_pending_) set_aside(pending_);
        have_pending_ = false;
        set_aside(line);
        continue;
      }
      if (have_pending_ && !store(pending_)) return false;
      pending_ = line;
      have_pending_ = true;
    }
    if (!have_pending_) return true;
    if (!pending_.ended) {
      set_aside(pending_);  // cut short: the write of the file did not finish
      return true;
    }
    return store(pending_);
  }

 private:
  bool read_line(Line* line) {
    line->offset = std::ftell(file_);
    ssize_t length = ::getline(&buffer_, &capacity_, file_);
    if (length < 0) return false;
    line->ended = length > 0 && buffer_[length - 1] == '\n';
    if (line->ended) --length;
    if (line->ended && length > 0 && buffer_[length - 1] == '\r') --length;
    line->text.assign(buffer_, static_cast<std::size_t>(length));
    return true;
  }

  // Stores a whole line in a free slot. False when the cache is full.
  bool store(const Line& line) {
    if (line.text.size() > static_cast<std::size_t>(kCacheTextMax) ||
        line.text.find('\0') != std::string::npos || !cacheable_text(line.text.c_str())) {
      set_aside(line);
      return true;
    }
    if (collect_ != nullptr) {
      collect_->push_back(line.text);
      return true;
    }
    int slot;
    {
      std::lock_guard<std::mutex> hold(cache_mutex());
      slot = cache_fill_free_slot_locked(line.text.c_str());
    }
    if (slot < 0) {
      GS_LOG(GS_ERROR, "Queue buffer overflow\n");
      keep_rest_of_file(folder_, name_, file_, line.offset);
      return false;
    }
    GS_LOG(GS_NORMAL, "Free data find on slot %d, data to store = %s\n", slot,
           baseutil::log_text(line.text).c_str());
    stats::cache_reloaded();
    return true;
  }

  // A line that is not loaded goes to the bad-data file.
  void set_aside(const Line& line) {
    GS_LOG(GS_ERROR, "Queue data in %s is not a whole text, not reloaded = (%s)\n",
           folder_.file_path(name_).c_str(), baseutil::log_text(line.text).c_str());
    write_bad_data(line.text.c_str());
  }

  const SavedataFolder& folder_;
  const std::string& name_;
  std::FILE* file_;
  std::vector<std::string>* collect_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  Line pending_;  // the last WRITE line, stored once the next line shows it is whole
  bool have_pending_ = false;
};

}  // namespace

int cache_reload() {
  GS_LOG(GS_NORMAL, "Queue reloading start\n");
  int reload = 0;
  if (!read_setting_number("reload_queue", &reload)) return 0;
  if (reload < 1) {
    GS_LOG(GS_NORMAL, "Queue reloading disabled\n");
    return 0;
  }
  std::string path;
  bool storage_on = false;
  if (!read_savedata(&path, &storage_on) || !storage_on) return 0;
  GS_LOG(GS_NORMAL, "Search for : %s/*.sav\n", path.c_str());
  SavedataFolder folder(path);
  if (!folder.ok()) return -1;
  std::vector<std::string> names;
  for (const SavedataFolder::Entry& entry : folder.entries("*.sav")) {
    if (entry.regular) {
      names.push_back(entry.name);
    } else {
      GS_LOG(GS_ERROR, "File (%s) is not a regular file, not loaded\n",
             folder.file_path(entry.name).c_str());
    }
  }
  std::sort(names.begin(), names.end(), backup_loads_before);
  for (const std::string& name : names) {
    GS_LOG(GS_NORMAL, "File = %s\n", folder.file_path(name).c_str());
    int fd = folder.open_read(name);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
      if (fd >= 0) ::close(fd);
      GS_LOG(GS_ERROR, "File (%s) open error\n", folder.file_path(name).c_str());
      return -1;
    }
    if (journal_enabled()) {
      // The journal takes the lines in, deletes the file and loads them.
      std::vector<std::string> lines;
      FileLoader(folder, name, file, &lines).load();
      std::fclose(file);
      if (!durable_take_in(name, lines)) return -1;
      continue;
    }
    bool loaded_all = FileLoader(folder, name, file).load();
    std::fclose(file);
    if (!loaded_all) return -1;
    if (!folder.remove(name)) {
      GS_LOG(GS_ERROR, "File (%s) could not be deleted, its texts will load again\n",
             folder.file_path(name).c_str());
    }
  }
  return 0;
}

}  // namespace gatesrv
