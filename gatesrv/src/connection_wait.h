// Waiting for a data-source connection of a group, in arrival order. A
// request that finds every connection of its group busy joins the group's
// queue; a released connection is handed to the request that has waited
// longest, which is woken at once, and a request that arrives while others
// wait queues behind them instead of taking the connection first.
//
// Use: acquire_connection() and release_connection() around a statement. The
// ConnectionWaiter they use is open for tests of the queue itself.
//
// Thread-safety: every function may be called from any thread at any time;
// a ConnectionWaiter belongs to the thread that created it. The queues are
// never destroyed, so threads may still wait while the process exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>

namespace gatesrv {

class ConnectionWaiter {
 public:
  // Joins the end of the group's queue.
  explicit ConnectionWaiter(int group);
  // Leaves the queue; a release handed to this waiter and not used goes on
  // to the next waiter.
  ~ConnectionWaiter();
  ConnectionWaiter(const ConnectionWaiter&) = delete;
  ConnectionWaiter& operator=(const ConnectionWaiter&) = delete;

  // Blocks until a release has been handed to this waiter since it was
  // created or since the previous wait() returned, or until `limit` has
  // passed. Returns true when a release was handed over.
  bool wait(std::chrono::milliseconds limit);

  // True when no waiter of the group has waited longer than this one.
  bool oldest() const;

 private:
  friend struct WaiterQueueAccess;
  int group_;
  std::list<ConnectionWaiter*>::iterator place_;  // in the group's queue
  bool handed_ = false;  // a release was handed over and not yet taken
  // Shared with the thread that hands a release over, which wakes the
  // waiter after letting go of the queue's lock (so that the woken waiter
  // does not block on that lock at once) and keeps it alive until then.
  std::shared_ptr<std::condition_variable> wake_ = std::make_shared<std::condition_variable>();
};

// Records that a connection of `group` was released and hands it to the
// oldest waiter of the group that has none handed yet, if any.
void connection_released(int group);

// Number of requests asleep in ConnectionWaiter::wait for `group` right now.
int waiters_asleep(int group);

// Reserves an idle connection of `group` (sub_getdbx_ex), waiting in arrival
// order while others wait or none is idle: woken by a release handed over,
// and trying again every `poll` while it is the oldest waiter. Returns the
// connection index, or -1 when `limit` passed first.
int acquire_connection(int group, std::chrono::milliseconds limit,
                       std::chrono::milliseconds poll);

// Ends the statement and frees the connection (sub_SQLfree), then hands it
// to the oldest waiter of its group.
void release_connection(int connection, int group);

}  // namespace gatesrv
