// One bridge server per savedata folder. The bridge server holds an exclusive
// flock on a lock file for its whole life: "gatesrv.lock" in its savedata
// folder, or, when it keeps no savedata folder, "gatesrv-<client port>.lock"
// in the runtime folder. The file holds the holder's process id, written
// once the lock is held. This library owns the file's name and place, taking
// the lock, and reading who holds it; the bridge server and the process
// monitor both go through it.
//
// Thread-safety: the free functions keep no state and may run on any thread
// at once. An InstanceLock belongs to the thread that took it; the lock lasts
// until it is destroyed or the process ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace instance_lock {

// Where the lock of one configuration lies.
struct Location {
  std::string folder;  // the savedata folder, or the runtime folder
  std::string name;    // the lock file's name inside it
  bool in_savedata = false;
  std::string path() const { return folder + "/" + name; }
};

// True when a savedata value names a folder: it is not empty and does not
// begin with "none" (both switch the savedata folder off).
bool savedata_names_folder(const char* value);

// The runtime folder: $RUNTIME_DIRECTORY (its first entry, as systemd sets
// it), else $ULM_RUNTIME_DIR, else "/run/gatesrv".
std::string runtime_folder();

// The lock's place for the configuration as it stands: from the values
// savedata and gsv_cliserver. Never fails: a missing savedata value counts
// as no folder, a missing client port as port 0.
Location configured_location();

// Who holds a lock, as seen from outside.
struct Holder {
  enum class State {
    kFree,     // nobody holds it (or the file does not exist)
    kHeld,     // a process holds it; pid is 0 while it has not written it yet
    kUnknown,  // the file cannot be opened (errno-style reason in `error`)
  };
  State state = State::kFree;
  pid_t pid = 0;
  int error = 0;
};

// Looks at the lock at `path` without keeping it: a shared, non-blocking
// flock taken and given back at once. A bridge server that tries its lock
// at that very moment tries again (InstanceLock::take), so looking never
// keeps one from starting.
Holder probe(const std::string& path);

// The lock held by this process.
class InstanceLock {
 public:
  enum class Result {
    kTaken,   // this process holds the lock and its pid is in the file
    kHeld,    // another process holds it; `holder` is its pid (0 when unknown)
    kFailed,  // the folder or file could not be made ready; `error` says why
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Opens (creating, mode 0600, never through a symbolic link, close-on-exec)
  // and locks the file of `where`. A runtime folder that does not exist is
  // created with mode 0700; a savedata folder must exist. A file that is not
  // a regular file or belongs to another user is refused. The file is
  // emptied and given this process's id only once the lock is held.
  Result take(const Location& where, pid_t* holder, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace instance_lock
