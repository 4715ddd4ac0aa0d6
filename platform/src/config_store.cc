// Configuration store on a text file: parsing, a per-thread cache keyed on the
// file's identity, and atomic locked rewrites.
#include "platform/config_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace platform {
namespace {

constexpr const char* kDefaultPath = "/etc/ulm_key_ravena.conf";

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

// Parsed copy of the file, valid while the file keeps its identity. A file
// modified within the last two seconds is not trusted on the next call (its time
// stamp may not change on a second rewrite within the clock's granularity).
struct CachedFile {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{};
  timespec ctime{};
  bool trusted = false;
  std::vector<std::pair<std::string, std::string>> values;
};

bool same_identity(const CachedFile& c, const struct stat& st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
         c.mtime.tv_sec == st.st_mtim.tv_sec && c.mtime.tv_nsec == st.st_mtim.tv_nsec &&
         c.ctime.tv_sec == st.st_ctim.tv_sec && c.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

bool load(const std::string& path, CachedFile* cache) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string content;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_whole_fd(fd, &content);
  ::close(fd);
  if (!ok) return false;
  cache->path = path;
  cache->dev = st.st_dev;
  cache->ino = st.st_ino;
  cache->size = st.st_size;
  cache->mtime = st.st_mtim;
  cache->ctime = st.st_ctim;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  cache->trusted = now.tv_sec - st.st_mtim.tv_sec >= 2;
  cache->values.clear();
  for (const Line& line : split_lines(content)) {
    std::string_view name, value;
    if (parse_value_line(line.text, &name, &value)) {
      cache->values.emplace_back(std::string(name), std::string(value));
    }
  }
  return true;
}

// One parsed copy per process, shared by every thread: a session thread that
// starts does not parse the file again. Readers copy the pointer under the
// lock and search without it; a reload happens outside the lock.
std::mutex shared_cache_mutex;
std::shared_ptr<const CachedFile> shared_cache;

// A child forked while another thread held the lock must not inherit it held:
// the forking thread takes it across the fork and both sides release it.
const bool fork_handlers_installed = [] {
  ::pthread_atfork([] { shared_cache_mutex.lock(); }, [] { shared_cache_mutex.unlock(); },
                   [] { shared_cache_mutex.unlock(); });
  return true;
}();

// The parsed file as it is now, or nullptr when it cannot be read.
std::shared_ptr<const CachedFile> current_file() {
  std::string path = config_file_path();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  std::shared_ptr<const CachedFile> cached;
  {
    std::lock_guard<std::mutex> hold(shared_cache_mutex);
    cached = shared_cache;
  }
  if (cached && cached->trusted && cached->path == path && same_identity(*cached, st)) {
    return cached;
  }
  auto fresh = std::make_shared<CachedFile>();
  if (!load(path, fresh.get())) return nullptr;
  if (fresh->trusted) {
    std::lock_guard<std::mutex> hold(shared_cache_mutex);
    shared_cache = fresh;
  }
  return fresh;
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

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

}  // namespace

std::string config_file_path() {
  const char* env = std::getenv("ULM_REGISTRY_FILE");
  if (env != nullptr && env[0] != '\0') return env;
  return kDefaultPath;
}

ConfigReadResult config_read(const char* name, char* buf, std::size_t size) {
  if (buf != nullptr && size > 0) std::memset(buf, 0, size);
  if (name == nullptr || buf == nullptr) return ConfigReadResult::kNoValue;
  std::shared_ptr<const CachedFile> file = current_file();
  if (file == nullptr) return ConfigReadResult::kNoStore;
  for (const auto& [key, value] : file->values) {
    if (!names_equal(key, name)) continue;
    if (value.size() + 1 > size) return ConfigReadResult::kTooLong;
    std::memcpy(buf, value.data(), value.size());
    return ConfigReadResult::kOk;
  }
  return ConfigReadResult::kNoValue;
}

ConfigWriteResult config_write(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || name[0] == '\0' ||
      std::strpbrk(name, "=\r\n") != nullptr || name[0] == '#' || name[0] == ';') {
    return ConfigWriteResult::kValueRefused;
  }
  if (std::strpbrk(value, "\r\n") != nullptr) return ConfigWriteResult::kValueRefused;

  const std::string path = config_file_path();
  LockFile lock(path);
  if (!lock.held()) return ConfigWriteResult::kStoreUnavailable;

  std::string content;
  mode_t mode = 0600;
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in >= 0) {
    struct stat st;
    bool ok = ::fstat(in, &st) == 0 && read_whole_fd(in, &content);
    if (ok) mode = st.st_mode & 07777;
    ::close(in);
    if (!ok) return ConfigWriteResult::kStoreUnavailable;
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
  bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, out) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return ConfigWriteResult::kWriteFailed;
  }
  int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ConfigWriteResult::kOk;
}

}  // namespace platform
