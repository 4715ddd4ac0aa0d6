// Change watches on file paths, so that a process can keep what it derived
// from a file (a parsed configuration, an open log descriptor) and learn,
// without looking the path up again, that the file may have changed.
//
// Every PathWatch of a process shares one inotify queue. poll_path_watches()
// reads that queue without blocking (one system call when nothing happened)
// and marks the watches that the queued events concern. The kernel queues an
// event before the call that caused it (rename, write, unlink...) returns, so
// a poll that starts after a change always sees it.
//
// Thread-safety: every function and every PathWatch member must be called
// with path_watch_mutex() held, except where a function says otherwise. PathWatch objects are meant to live for the
// whole process (allocate them once and never destroy them), since threads
// may still use them while the process exits. A forked child starts with an
// empty queue of its own and every watch stale.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace platform {

class PathWatch {
 public:
  enum Scope {
    kName,            // the path names another file, or no file any more
    kNameAndContent,  // the same, or the named file's bytes or mode changed
  };

  explicit PathWatch(Scope scope) : scope_(scope) {}
  PathWatch(const PathWatch&) = delete;
  PathWatch& operator=(const PathWatch&) = delete;

  // Drops the previous watches and watches `path`: the folder of the path
  // and of every symbolic link on the way to the file (a name replaced,
  // removed, renamed or re-pointed), and with kNameAndContent the file itself.
  // Arm before reading the file, so that a change during the read is seen.
  // Returns false when no watch can be set (no inotify instance left, folder
  // missing): the watch then stays stale.
  bool arm(const std::string& path);

  // Stops watching; the watch is stale until armed again.
  void disarm();

  // True until armed, and after poll_path_watches() saw an event that
  // concerns the watched path.
  bool stale() const { return stale_; }

 private:
  friend void poll_path_watches();
  friend void mark_every_watch_stale();
  struct Entry {
    int wd;
    std::string name;  // empty: every event of wd counts
  };
  Scope scope_;
  bool stale_ = true;
  std::vector<Entry> entries_;
};

// The lock that guards every PathWatch and the queue.
std::mutex& path_watch_mutex();

// Reads the queued events without blocking and marks the watches they
// concern; a lost event (queue overflow) marks every watch.
void poll_path_watches();

// False when the queue is open and holds no event, so that a caller may
// skip poll_path_watches(); true otherwise (events queued, no queue yet, or
// the check failed). One system call that reads nothing. Any thread, without
// the lock: events are only ever read by poll_path_watches() under the lock,
// which marks their watches before it lets go, so a caller that sees false
// and then takes the lock finds every change made before this call.
bool path_watch_events_queued();

// The folder part of `path` ("." when it has none). Any thread, no lock.
std::string folder_of_path(const std::string& path);

// Where the symbolic link `path` points, as a path (a relative target is
// taken from the link's folder); empty when `path` is not a link. Any
// thread, no lock.
std::string symlink_target(const std::string& path);

}  // namespace platform
