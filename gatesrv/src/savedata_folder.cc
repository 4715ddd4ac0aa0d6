// The savedata folder: reading its configuration value, creating and checking
// it at start, and opening its files through the checked folder descriptor
// (openat with O_NOFOLLOW, O_EXCL for temporary files).
#include "savedata_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "gatesrv_log.h"
#include "instance_lock/instance_lock.h"
#include "settings.h"

namespace gatesrv {
namespace {

// Turns the configured savedata value into a checked directory descriptor and does the file work
// relative to it. The start-up path reads the value, creates the folder if it cannot be found, and
// then opens it once through a short-lived SavedataFolder as the check. A SavedataFolder keeps its
// descriptor only when the owner and mode tests pass, and its file operations do not test it
// themselves, so callers must see ok() return true first.
enum class SavedataValue { kMissing, kStorageOff, kStorageOn };

// Reads savedata without logging.
SavedataValue savedata_value(std::string* folder) {
  char value[1024];
  if (sub_regread("savedata", value, sizeof value) != 0) return SavedataValue::kMissing;
  folder->assign(value);
  if (!instance_lock::savedata_names_folder(value)) return SavedataValue::kStorageOff;
  return SavedataValue::kStorageOn;
}

// Creates `path` (mode 0700) and any missing parent folders (mode 0755, as
// they hold no texts). Returns 0 or the errno of the failing step.
int create_folder(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The search starts at 1 so that the leading slash of an absolute path gives no empty parent.
  // For "/a/b/c" the loop makes "/a" and "/a/b", and the last mkdir makes the folder itself.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  }
  // EEXIST also covers a plain file or a folder with other rights; the SavedataFolder check after
  // creation decides on those.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Opens `name` in folder `dir` with `flags` (plus O_NOFOLLOW) and accepts
// only a regular file.
int open_regular(int dir, const std::string& name, int flags, mode_t mode) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the fstat below then rejects.
  // O_NOFOLLOW guards only the last path component, so `name` must hold no slash.
  int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno, and needed because a successful fstat on a
    // non-regular file leaves no error behind.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

bool read_savedata(std::string* folder, bool* storage_on) {
  // True means only that a value was found, so callers must also look at *storage_on, which stays
  // untouched when the value is missing.
  switch (savedata_value(folder)) {
    case SavedataValue::kMissing:
      log_setting_missing("savedata");
      return false;
    case SavedataValue::kStorageOff:
      GS_LOG(GS_ERROR, "data storage disabled\n");
      *storage_on = false;
      return true;
    case SavedataValue::kStorageOn:
      break;
  }
  *storage_on = true;
  return true;
}

bool prepare_savedata_folder() {
  std::string folder;
  if (savedata_value(&folder) != SavedataValue::kStorageOn) return true;
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    int error = create_folder(folder);
    if (error != 0) {
      GS_LOG(GS_ERROR, "Savedata folder (%s) cannot be created: %s\n", folder.c_str(),
             std::strerror(error));
      return false;
    }
    GS_LOG(GS_NORMAL, "Savedata folder (%s) created\n", folder.c_str());
  }
  return SavedataFolder(folder).ok();
}

SavedataFolder::SavedataFolder(const std::string& path) : path_(path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    GS_LOG(GS_ERROR, "Savedata folder (%s) cannot be opened: %s\n", path.c_str(),
           std::strerror(errno));
    return;
  }
  struct stat info {};
  // The tests look at the open descriptor, not the path, so the folder examined is the one later
  // operations use even if the path is renamed meanwhile.
  if (::fstat(fd, &info) != 0) {
    GS_LOG(GS_ERROR, "Savedata folder (%s) cannot be opened: %s\n", path.c_str(),
           std::strerror(errno));
  } else if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    GS_LOG(GS_ERROR, "Savedata folder (%s) belongs to another user (uid %u), refused\n",
           path.c_str(), static_cast<unsigned>(info.st_uid));
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    GS_LOG(GS_ERROR, "Savedata folder (%s) is writable by group or others (mode %04o), refused\n",
           path.c_str(), static_cast<unsigned>(info.st_mode & 07777));
  } else {
    // Only this branch hands the descriptor to the object; the others reach the close below and
    // leave fd_ at -1.
    fd_ = fd;
    return;
  }
  ::close(fd);
}

SavedataFolder::~SavedataFolder() {
  if (fd_ >= 0) ::close(fd_);
}

SavedataFolder::AppendResult SavedataFolder::append(const std::string& name,
                                                   const std::string& data) const {
  int fd = open_regular(fd_, name, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return AppendResult::kOpenFailed;
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    ::close(fd);
    return AppendResult::kOpenFailed;
  }
  // The order matters: fflush moves the stdio buffer to the kernel before fsync forces it to disk.
  bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size() &&
                 std::fflush(file) == 0 && ::fsync(fd) == 0;
  // fclose stands first so that it runs after a failed write too; behind `written &&` it would be
  // skipped and the descriptor leaked.
  written = std::fclose(file) == 0 && written;
  return written ? AppendResult::kDone : AppendResult::kWriteFailed;
}

int SavedataFolder::open_read(const std::string& name) const {
  return open_regular(fd_, name, O_RDONLY, 0);
}

int SavedataFolder::create_temporary(const std::string& base, std::string* name) const {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  // sizeof counts the terminating zero: 62 letters give 63, so the last valid index is 61.
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = base + ".";
    for (int i = 0; i < 6; ++i) candidate += kLetters[letter(pick)];
    int fd = ::openat(fd_, candidate.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    // Only a name already taken is worth another draw; *name is set on success alone.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool SavedataFolder::replace(const std::string& from, const std::string& name) const {
  return ::renameat(fd_, from.c_str(), fd_, name.c_str()) == 0;
}

bool SavedataFolder::remove(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

std::vector<SavedataFolder::Entry> SavedataFolder::entries(const char* pattern) const {
  std::vector<Entry> found;
  // closedir closes the descriptor given to fdopendir, so the listing needs its own. Opening "."
  // anew, unlike dup, also gives it a separate read position.
  int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return found;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return found;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    if (::fnmatch(pattern, entry->d_name, FNM_PERIOD) != 0) continue;
    struct stat info {};
    // An entry that vanishes before fstatat is still listed, with `regular` false.
    bool regular = ::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(info.st_mode);
    found.push_back(Entry{entry->d_name, regular});
  }
  ::closedir(dir);
  return found;
}

}  // namespace gatesrv
