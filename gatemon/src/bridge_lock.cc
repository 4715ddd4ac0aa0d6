// The monitor's reading of the bridge server's instance lock.
#include "bridge_lock.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "instance_lock/instance_lock.h"

namespace gatemon {
namespace {

using instance_lock::Holder;

constexpr auto kPidWritePatience = std::chrono::seconds(2);
constexpr auto kLookAgain = std::chrono::milliseconds(100);
// The holder is watched in steps of this length, so that a lock taken over
// by another process is noticed.
constexpr auto kWatchStep = std::chrono::seconds(1);

std::string lock_path() { return instance_lock::configured_location().path(); }

int milliseconds_until(StopClock::time_point deadline, std::chrono::milliseconds most) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - StopClock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(0), most).count());
}

// Watches `pid` for at most `ms` milliseconds while it still holds the lock
// at `path`. False when it cannot be watched (gone, or no longer the holder).
bool watch_holder(const std::string& path, pid_t pid, int ms) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  // The pidfd names the holder only if the lock is still held under that id
  // now that the pidfd exists (a process id can be reused).
  Holder again = instance_lock::probe(path);
  bool holder = again.state == Holder::State::kHeld && again.pid == pid;
  if (holder) {
    pollfd entry{pidfd, POLLIN, 0};
    ::poll(&entry, 1, ms);
  }
  ::close(pidfd);
  return holder;
}

}  // namespace

pid_t locked_bridge_pid() {
  const std::string path = lock_path();
  const auto give_up = StopClock::now() + kPidWritePatience;
  for (;;) {
    Holder holder = instance_lock::probe(path);
    if (holder.state != Holder::State::kHeld) return 0;
    if (holder.pid > 0) return holder.pid;
    if (StopClock::now() >= give_up) return -1;
    std::this_thread::sleep_for(kLookAgain);
  }
}

bool wait_bridge_released(StopClock::time_point deadline) {
  const std::string path = lock_path();
  for (;;) {
    Holder holder = instance_lock::probe(path);
    if (holder.state != Holder::State::kHeld) return true;
    if (StopClock::now() >= deadline) return false;
    if (holder.pid > 0 && watch_holder(path, holder.pid, milliseconds_until(deadline, kWatchStep))) {
      continue;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(milliseconds_until(deadline, kLookAgain)));
  }
}

}  // namespace gatemon
