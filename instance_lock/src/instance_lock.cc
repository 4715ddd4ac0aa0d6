// The bridge server's instance lock: its place from the configuration, the
// flock that the bridge server holds, and the look from outside at who holds
// it.
#include "instance_lock/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "baseutil.h"

namespace instance_lock {
namespace {

constexpr const char* kSavedataLockName = "gatesrv.lock";
constexpr const char* kDefaultRuntimeFolder = "/run/gatesrv";
// A probe holds the lock (shared) for a few microseconds; a start that meets
// one tries again within this many attempts.
constexpr int kTakeAttempts = 5;
constexpr auto kTakePause = std::chrono::milliseconds(40);

// The decimal number at the start of `text` (white space skipped), 0 when
// there is none; the same reading as the bridge server's port values.
long leading_number(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end == text ? 0 : value;
}

// The process id written in the open lock file, 0 when there is none yet.
pid_t read_pid(int fd) {
  char text[32] = {};
  ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  long pid = leading_number(text);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Empties the file and writes "<pid>\n" at its start.
bool write_pid(int fd) {
  std::string text = std::to_string(::getpid()) + "\n";
  return ::ftruncate(fd, 0) == 0 &&
         ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

std::string reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

bool savedata_names_folder(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strncmp(value, "none", 4) != 0;
}

std::string runtime_folder() {
  const char* systemd = std::getenv("RUNTIME_DIRECTORY");
  if (systemd != nullptr && systemd[0] != '\0') {
    std::string first = systemd;
    return first.substr(0, first.find(':'));
  }
  const char* own = std::getenv("ULM_RUNTIME_DIR");
  if (own != nullptr && own[0] != '\0') return own;
  return kDefaultRuntimeFolder;
}

Location configured_location() {
  char value[1024];
  Location where;
  if (sub_regread("savedata", value, sizeof value) == 0 && savedata_names_folder(value)) {
    where.folder = value;
    while (where.folder.size() > 1 && where.folder.back() == '/') where.folder.pop_back();
    where.name = kSavedataLockName;
    where.in_savedata = true;
    return where;
  }
  long port = 0;
  if (sub_regread("gsv_cliserver", value, sizeof value) == 0) port = leading_number(value);
  where.folder = runtime_folder();
  where.name = "gatesrv-" + std::to_string(port) + ".lock";
  return where;
}

Holder probe(const std::string& path) {
  Holder holder;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      holder.state = Holder::State::kUnknown;
      holder.error = errno;
    }
    return holder;
  }
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    holder.state = Holder::State::kHeld;
    holder.pid = read_pid(fd);
  } else {
    holder.state = Holder::State::kUnknown;
    holder.error = errno;
  }
  ::close(fd);
  return holder;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock::Result InstanceLock::take(const Location& where, pid_t* holder, std::string* error) {
  *holder = 0;
  if (!where.in_savedata && ::mkdir(where.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = reason("the folder cannot be created", errno);
    return Result::kFailed;
  }
  // Opening never truncates: a running holder's pid stays readable.
  int fd = ::open(where.path().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  if (fd < 0) {
    *error = reason("the lock file cannot be opened", errno);
    return Result::kFailed;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    *error = "the lock file is not a regular file of this user";
    ::close(fd);
    return Result::kFailed;
  }
  for (int attempt = 1;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *error = reason("the lock file cannot be locked", errno);
      ::close(fd);
      return Result::kFailed;
    }
    if (attempt == kTakeAttempts) {
      *holder = read_pid(fd);
      ::close(fd);
      return Result::kHeld;
    }
    std::this_thread::sleep_for(kTakePause);
  }
  if (!write_pid(fd)) {
    *error = reason("the lock file cannot be written", errno);
    ::close(fd);
    return Result::kFailed;
  }
  fd_ = fd;
  return Result::kTaken;
}

}  // namespace instance_lock
