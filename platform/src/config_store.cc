// Configuration store on a text file: parsing, one parsed copy per process
// kept while a change watch on the file sees nothing, and atomic locked
// rewrites.
#include "platform/config_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/path_watch.h"

namespace platform {
namespace {

// The build's default (CMake option ULM_CONFIG_FILE): /etc/ulm_key_ravena.conf
// from a source install, the package's own folder in the Debian package.
constexpr const char* kDefaultPath = ULM_CONFIG_FILE;

bool names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One line of the file: its text without the line end, and whether it ended
// in CR LF (kept as it was when the file is rewritten).
struct Line {
  std::string text;
  bool crlf = false;
};

std::vector<Line> split_lines(const std::string& content) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    bool has_lf = end != std::string::npos;
    if (!has_lf) end = content.size();
    Line line;
    line.text.assign(content, pos, end - pos);
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.crlf = true;
    }
    lines.push_back(std::move(line));
    pos = has_lf ? end + 1 : end;
  }
  return lines;
}

// True when `line` holds a value; sets name and value views into it.
bool parse_value_line(std::string_view line, std::string_view* name, std::string_view* value) {
  if (line.empty() || line[0] == '#' || line[0] == ';') return false;
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *name = line.substr(0, eq);
  *value = line.substr(eq + 1);
  return true;
}

bool read_whole_fd(int fd, std::string* out) {
  out->clear();
  char chunk[8192];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(chunk, static_cast<std::size_t>(n));
  }
}

// The values of one version of the file.
using Values = std::vector<std::pair<std::string, std::string>>;

// Identity of the file a parse came from, for the case where no change watch
// can be set: the file is then looked up on every read, and a file modified
// within the last two seconds is not trusted on the next read (its time stamp
// may not change on a second rewrite within the clock's granularity).
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  timespec ctime{};
  bool trusted = false;
};

bool same_identity(const Identity& c, const struct stat& st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         c.ctime.tv_sec == st.st_ctim.tv_sec && c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

// Reads and parses the file. False when it cannot be opened or is not a
// regular file.
bool load(const std::string& path, Values* values, Identity* identity) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string content;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_whole_fd(fd, &content);
  ::close(fd);
  if (!ok) return false;
  identity->dev = st.st_dev;
  identity->ino = st.st_ino;
  identity->size = st.st_size;
  identity->mtime = st.st_mtim;
  identity->ctime = st.st_ctim;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  identity->trusted = now.tv_sec - st.st_mtim.tv_sec >= 2;
  values->clear();
  for (const Line& line : split_lines(content)) {
    std::string_view name, value;
    if (parse_value_line(line.text, &name, &value)) {
      values->emplace_back(std::string(name), std::string(value));
    }
  }
  return true;
}

// The parsed file, shared by every thread of the process and guarded by
// path_watch_mutex(). While the change watch on the file is armed and has
// seen nothing, reads make no file-system lookup at all. Allocated once and
// never freed: threads may read settings while the process exits.
struct Store {
  PathWatch watch{PathWatch::kNameAndContent};
  std::string path;
  bool current = false;  // values (or the missing file) match the file now
  bool exists = false;
  Identity identity;     // used only while no watch can be set
  Values values;
};

Store& store() {
  static Store* const instance = new Store;
  return *instance;
}

// Brings the store up to date with the file at `path`; `events_queued` is
// what path_watch_events_queued() said before the lock was taken. Lock held.
void refresh_locked(const std::string& path, bool events_queued) {
  Store& s = store();
  if (events_queued) poll_path_watches();
  if (s.current && s.path == path && !s.watch.stale()) return;
  // The watch is armed before the file is read, so a change made while it
  // is read is seen by the next poll.
  bool watched = s.watch.arm(path);
  if (!watched) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      s.current = false;
      s.exists = false;
      return;
    }
    if (s.exists && s.path == path && s.identity.trusted && same_identity(s.identity, st)) return;
  }
  s.path = path;
  s.exists = load(path, &s.values, &s.identity);
  s.current = watched;
}

// Copies the value of `name` into buf (already cleared). Lock held.
ConfigReadResult lookup_locked(const char* name, char* buf, std::size_t size) {
  const Store& s = store();
  if (!s.exists) return ConfigReadResult::kNoStore;
  for (const auto& [key, value] : s.values) {
    if (!names_equal(key, name)) continue;
    if (value.size() + 1 > size) return ConfigReadResult::kTooLong;
    std::memcpy(buf, value.data(), value.size());
    return ConfigReadResult::kOk;
  }
  return ConfigReadResult::kNoValue;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class LockFile {
 public:
  explicit LockFile(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
          ::close(fd_);
          fd_ = -1;
          break;
        }
      }
    }
  }
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Follows the symbolic links of the last path component: the file that a
// rewrite must replace. False for a loop or a chain too long to follow.
bool resolve_links(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    std::string next = symlink_target(current);
    if (next.empty()) {
      *target = current;  // not a link (or missing): the file itself
      return true;
    }
    current = next;
  }
  return false;
}

}  // namespace

std::string config_file_path() {
  const char* env = std::getenv("ULM_REGISTRY_FILE");
  if (env != nullptr && env[0] != '\0') return env;
  return kDefaultPath;
}

ConfigReadResult config_read(const char* name, char* buf, std::size_t size) {
  ConfigQuery query{name, buf, size, ConfigReadResult::kNoValue};
  config_read_several(&query, 1);
  return query.result;
}

void config_read_several(ConfigQuery* queries, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ConfigQuery& q = queries[i];
    if (q.buf != nullptr && q.size > 0) std::memset(q.buf, 0, q.size);
  }
  const std::string path = config_file_path();
  // The queue is checked before the lock is taken, so that threads do not
  // wait for each other's system call.
  const bool events_queued = path_watch_events_queued();
  std::lock_guard<std::mutex> hold(path_watch_mutex());
  refresh_locked(path, events_queued);
  for (std::size_t i = 0; i < count; ++i) {
    ConfigQuery& q = queries[i];
    q.result = (q.name == nullptr || q.buf == nullptr) ? ConfigReadResult::kNoValue
                                                       : lookup_locked(q.name, q.buf, q.size);
  }
}

ConfigWriteResult config_write(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || name[0] == '\0' ||
      std::strpbrk(name, "=\r\n") != nullptr || name[0] == '#' || name[0] == ';') {
    return ConfigWriteResult::kValueRefused;
  }
  if (std::strpbrk(value, "\r\n") != nullptr) return ConfigWriteResult::kValueRefused;

  // A configuration file reached through a symbolic link is rewritten where
  // the link points, so the link stays and later edits of the real file
  // still count.
  std::string path;
  if (!resolve_links(config_file_path(), &path)) return ConfigWriteResult::kStoreUnavailable;
  LockFile lock(path);
  if (!lock.held()) return ConfigWriteResult::kStoreUnavailable;

  std::string content;
  bool existed = false;
  struct stat old_st {};
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    bool ok = ::fstat(in, &old_st) == 0 && read_whole_fd(in, &content);
    ::close(in);
    if (!ok) return ConfigWriteResult::kStoreUnavailable;
    existed = true;
  } else if (errno != ENOENT) {
    return ConfigWriteResult::kStoreUnavailable;
  }

  std::vector<Line> lines = split_lines(content);
  const std::string new_text = std::string(name) + "=" + value;
  bool replaced = false;
  for (Line& line : lines) {
    std::string_view key, old_value;
    if (parse_value_line(line.text, &key, &old_value) && names_equal(key, name)) {
      line.text = new_text;
      replaced = true;
      break;
    }
  }
  if (!replaced) lines.push_back(Line{new_text, false});

  std::string out;
  for (const Line& line : lines) {
    out += line.text;
    out += line.crlf ? "\r\n" : "\n";
  }

  std::string tmp = path + ".tmpXXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return ConfigWriteResult::kStoreUnavailable;
  // The file holds data-source passwords: whatever mode it had, it is
  // written 0600. It keeps its owner and group, so that a service user that
  // owns it can still read it after root rewrote it; a rewrite that cannot
  // keep them fails rather than lock that user out.
  bool ok = ::fchmod(fd, 0600) == 0;
  if (ok && existed) ok = ::fchown(fd, old_st.st_uid, old_st.st_gid) == 0;
  ok = ok && write_all(fd, out) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return ConfigWriteResult::kWriteFailed;
  }
  int dir = ::open(folder_of_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ConfigWriteResult::kOk;
}

}  // namespace platform
