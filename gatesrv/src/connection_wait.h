// Waiting for a data-source connection of a group. A request that finds every
// connection of its group busy sleeps until one of that group is released or
// its polling interval passes, whichever comes first, so a released
// connection goes to a waiting request at once instead of up to one polling
// interval later.
//
// Use: when dblink has no idle connection of the group, create a
// ConnectionWaiter for the group, then alternate asking dblink and wait().
// A release that happens after the waiter was created is never lost: the
// next wait() returns at once.
//
// Thread-safety: connection_released may be called from any thread at any
// time; a ConnectionWaiter belongs to the thread that created it.
#pragma once

#include <chrono>
#include <cstdint>

namespace gatesrv {

class ConnectionWaiter {
 public:
  explicit ConnectionWaiter(int group);
  ~ConnectionWaiter();
  ConnectionWaiter(const ConnectionWaiter&) = delete;
  ConnectionWaiter& operator=(const ConnectionWaiter&) = delete;

  // Blocks until a connection of the group has been released since the
  // waiter was created or since the previous wait() returned, or until
  // `limit` has passed. Returns true when a release ended the wait.
  bool wait(std::chrono::milliseconds limit);

 private:
  int group_;
  std::uint64_t seen_;  // release count of the group already accounted for
};

// Records that a connection of `group` was released (after sub_SQLfree) and
// wakes one request waiting for that group, if any.
void connection_released(int group);

// Number of requests asleep in ConnectionWaiter::wait for `group` right now.
int waiters_asleep(int group);

}  // namespace gatesrv
