// Change watches on file paths through one inotify queue per process.
#include "platform/path_watch.h"

#include <limits.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

namespace platform {

void mark_every_watch_stale();

namespace {

// Symbolic links followed on the way to the file; a longer chain is treated
// like a path that cannot be watched.
constexpr int kMaxLinks = 16;

constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
constexpr std::uint32_t kFileEvents =
    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

// The queue and the watches registered with it. Allocated once and never
// freed: threads may poll while the process exits.
struct Queue {
  std::mutex mutex;
  std::atomic<int> fd{-1};  // set under the lock; read without it too
  bool unavailable = false;  // inotify_init failed: never tried again
  std::vector<PathWatch*> watches;
  std::map<int, int> wd_users;  // watch descriptor -> entries that use it
};

Queue& queue() {
  static Queue* const instance = [] {
    Queue* q = new Queue;
    // A child forked while another thread held the lock must not inherit it
    // held; and the child must not read the parent's queue (they share it),
    // so it closes its copy and starts afresh.
    ::pthread_atfork([] { queue().mutex.lock(); }, [] { queue().mutex.unlock(); },
                     [] {
                       Queue& q = queue();
                       if (q.fd >= 0) ::close(q.fd);
                       q.fd = -1;  // closed only here, in the single-threaded child
                       q.wd_users.clear();
                       mark_every_watch_stale();
                       q.mutex.unlock();
                     });
    return q;
  }();
  return *instance;
}

bool open_queue(Queue& q) {
  if (q.fd >= 0) return true;
  if (q.unavailable) return false;
  q.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (q.fd < 0) {
    // Out of instances now does not mean forever, but retrying on every
    // read would cost a system call each time; callers fall back to
    // looking the file up.
    q.unavailable = true;
    return false;
  }
  return true;
}

std::string name_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::mutex& path_watch_mutex() { return queue().mutex; }

std::string folder_of_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string symlink_target(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return "";
  std::string result(target, static_cast<std::size_t>(n));
  if (result[0] != '/') result = folder_of_path(path) + "/" + result;
  return result;
}

void mark_every_watch_stale() {
  for (PathWatch* watch : queue().watches) {
    watch->stale_ = true;
    watch->entries_.clear();
  }
}

bool PathWatch::arm(const std::string& path) {
  Queue& q = queue();
  bool registered = false;
  for (PathWatch* watch : q.watches) registered = registered || watch == this;
  if (!registered) q.watches.push_back(this);

  std::vector<Entry> fresh;
  bool ok = open_queue(q) && !path.empty();
  std::string current = path;
  for (int hop = 0; ok; ++hop) {
    int wd = hop > kMaxLinks ? -1 : ::inotify_add_watch(q.fd, folder_of_path(current).c_str(), kFolderEvents);
    if (wd < 0) {
      ok = false;
      break;
    }
    fresh.push_back(Entry{wd, name_of(current)});
    std::string next = symlink_target(current);
    if (next.empty()) break;
    current = next;
  }
  if (ok && scope_ == kNameAndContent) {
    struct stat st;
    if (::stat(current.c_str(), &st) == 0) {
      int wd = ::inotify_add_watch(q.fd, current.c_str(), kFileEvents);
      if (wd < 0) {
        ok = false;
      } else {
        fresh.push_back(Entry{wd, ""});
      }
    }
  }
  // The new watches are counted before the old ones are dropped, so that a
  // folder watched before and after is not removed and added again.
  for (const Entry& entry : fresh) ++q.wd_users[entry.wd];
  disarm();
  entries_ = std::move(fresh);
  stale_ = !ok;
  return ok;
}

void PathWatch::disarm() {
  Queue& q = queue();
  for (const Entry& entry : entries_) {
    auto found = q.wd_users.find(entry.wd);
    if (found == q.wd_users.end()) continue;
    if (--found->second == 0) {
      q.wd_users.erase(found);
      if (q.fd >= 0) ::inotify_rm_watch(q.fd, entry.wd);
    }
  }
  entries_.clear();
  stale_ = true;
}

bool path_watch_events_queued() {
  int fd = queue().fd.load(std::memory_order_acquire);
  if (fd < 0) return true;
  int queued = 0;
  if (::ioctl(fd, FIONREAD, &queued) != 0) return true;
  return queued > 0;
}

void poll_path_watches() {
  Queue& q = queue();
  if (q.fd < 0) return;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t n = ::read(q.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing (more) happened
    for (ssize_t offset = 0; offset < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: nothing can be trusted any more.
        for (PathWatch* watch : q.watches) watch->stale_ = true;
        continue;
      }
      const char* name = event->len > 0 ? event->name : "";
      for (PathWatch* watch : q.watches) {
        for (const PathWatch::Entry& entry : watch->entries_) {
          if (entry.wd != event->wd) continue;
          if (entry.name.empty() || name[0] == '\0' || entry.name == name) watch->stale_ = true;
        }
      }
    }
  }
}

}  // namespace platform
