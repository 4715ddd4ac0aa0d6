// The savedata folder, which holds the write cache's backup files
// ("Q<time>.sav") and bad-data files ("Q<time>.err"). The texts in them are
// client SQL, so the folder must belong to the bridge's user (or root) and be
// closed to group and others; every file in it is reached through the
// folder's checked descriptor and never through a symbolic link.
//
// Thread-safety: the functions keep no state; a SavedataFolder belongs to the
// thread that opened it.
#pragma once

#include <string>
#include <vector>

namespace gatesrv {

// Reads savedata. Returns false (after the "Registry key" error line) when it
// is missing. *storage_on is false, with the "data storage disabled" error
// line, when the value is empty or begins with "none".
bool read_savedata(std::string* folder, bool* storage_on);

// Start-up check: with storage on, creates the folder (mode 0700, with any
// missing parent folders) when it does not exist and checks it as
// SavedataFolder does. Returns false, after an error line that names the
// folder and the reason, when the folder cannot be created or is not safe.
// A missing savedata value or storage off passes (nothing is stored).
bool prepare_savedata_folder();

// An open savedata folder that passed the check: a directory owned by the
// bridge's effective user or by root, and writable by neither group nor
// others. The file operations take plain names inside it.
class SavedataFolder {
 public:
  // Opens and checks `path`. On failure ok() is false and an error line names
  // the folder and the reason.
  explicit SavedataFolder(const std::string& path);
  ~SavedataFolder();
  SavedataFolder(const SavedataFolder&) = delete;
  SavedataFolder& operator=(const SavedataFolder&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // `name` joined to the folder, for log lines.
  std::string file_path(const std::string& name) const { return path_ + "/" + name; }

  // Appends `data` to `name` (created with mode 0600 when missing) and
  // flushes it to disk. Never writes through a symbolic link or into
  // anything but a regular file.
  enum class AppendResult { kDone, kOpenFailed, kWriteFailed };
  AppendResult append(const std::string& name, const std::string& data) const;
  // Opens `name` for reading. Fails (-1) when it is a symbolic link or not a
  // regular file.
  int open_read(const std::string& name) const;
  // Creates a new, empty file (mode 0600) whose name is `base` followed by a
  // unique suffix, and returns its descriptor (-1 on failure) and name.
  int create_temporary(const std::string& base, std::string* name) const;
  // Replaces `name` by `from` (a rename inside the folder).
  bool replace(const std::string& from, const std::string& name) const;
  bool remove(const std::string& name) const;
  // The entries whose names match the shell pattern `pattern` (a leading
  // dot is not matched), in listing order; `regular` tells a regular file
  // from a link, folder or other entry.
  struct Entry {
    std::string name;
    bool regular = false;
  };
  std::vector<Entry> entries(const char* pattern) const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace gatesrv
