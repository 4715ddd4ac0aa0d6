// Per-group queues of requests waiting for a connection, and the hand-over
// of a released connection to the oldest of them.
#include "connection_wait.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>

#include "dblink.h"
#include "stats.h"

namespace gatesrv {
namespace {

struct GroupQueue {
  std::list<ConnectionWaiter*> waiters;  // oldest first
  int asleep = 0;                        // of those, the ones inside wait()
};

// Only groups that someone is waiting for have a queue: the group number
// comes from the client's request, so the map must not keep every number
// ever asked for. Allocated once and never freed: threads may wait while
// the process exits.
struct Queues {
  std::mutex mutex;
  std::map<int, GroupQueue> groups;
};

Queues& queues() {
  static Queues* const instance = new Queues;
  return *instance;
}

}  // namespace

// The queue's access to its waiters' hand-over state.
struct WaiterQueueAccess {
  // Hands a release to the oldest waiter of `queue` that has none. Lock
  // held. Returns that waiter's wake-up, for the caller to notify once it
  // has let go of the lock; null when every waiter has one already.
  static std::shared_ptr<std::condition_variable> hand_over_locked(GroupQueue& queue) {
    for (ConnectionWaiter* waiter : queue.waiters) {
      if (waiter->handed_) continue;
      waiter->handed_ = true;
      return waiter->wake_;
    }
    return nullptr;
  }
};

namespace {
std::shared_ptr<std::condition_variable> hand_over_locked(GroupQueue& queue) {
  return WaiterQueueAccess::hand_over_locked(queue);
}

void wake(const std::shared_ptr<std::condition_variable>& waiter) {
  if (waiter != nullptr) waiter->notify_one();
}
}  // namespace

ConnectionWaiter::ConnectionWaiter(int group) : group_(group) {
  Queues& q = queues();
  std::lock_guard<std::mutex> hold(q.mutex);
  std::list<ConnectionWaiter*>& waiters = q.groups[group_].waiters;
  place_ = waiters.insert(waiters.end(), this);
}

ConnectionWaiter::~ConnectionWaiter() {
  Queues& q = queues();
  std::shared_ptr<std::condition_variable> next;
  {
    std::lock_guard<std::mutex> hold(q.mutex);
    auto found = q.groups.find(group_);
    if (found == q.groups.end()) return;
    GroupQueue& queue = found->second;
    queue.waiters.erase(place_);
    if (handed_) next = hand_over_locked(queue);
    if (queue.waiters.empty()) q.groups.erase(found);
  }
  wake(next);
}

bool ConnectionWaiter::wait(std::chrono::milliseconds limit) {
  Queues& q = queues();
  std::unique_lock<std::mutex> hold(q.mutex);
  GroupQueue& queue = q.groups[group_];
  ++queue.asleep;
  wake_->wait_for(hold, limit, [this] { return handed_; });
  --queue.asleep;
  bool handed = handed_;
  handed_ = false;
  return handed;
}

bool ConnectionWaiter::oldest() const {
  Queues& q = queues();
  std::lock_guard<std::mutex> hold(q.mutex);
  auto found = q.groups.find(group_);
  return found != q.groups.end() && !found->second.waiters.empty() &&
         found->second.waiters.front() == this;
}

void connection_released(int group) {
  Queues& q = queues();
  std::shared_ptr<std::condition_variable> next;
  {
    std::lock_guard<std::mutex> hold(q.mutex);
    auto found = q.groups.find(group);
    if (found == q.groups.end()) return;  // nobody waits for this group
    next = hand_over_locked(found->second);
  }
  wake(next);
}

int waiters_asleep(int group) {
  Queues& q = queues();
  std::lock_guard<std::mutex> hold(q.mutex);
  auto found = q.groups.find(group);
  return found == q.groups.end() ? 0 : found->second.asleep;
}

int acquire_connection(int group, std::chrono::milliseconds limit,
                       std::chrono::milliseconds poll) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  bool others_wait;
  {
    Queues& q = queues();
    std::lock_guard<std::mutex> hold(q.mutex);
    others_wait = q.groups.count(group) != 0;
  }
  if (!others_wait) {
    int connection = sub_getdbx_ex(1, group);
    if (connection >= 0) return connection;
  }
  ConnectionWaiter waiter(group);
  stats::PoolWait counted(group);
  // Asked again at once when nobody was ahead: a connection released
  // before the waiter joined the queue was handed to nobody.
  bool may_try = !others_wait;
  for (;;) {
    if (may_try) {
      int connection = sub_getdbx_ex(1, group);
      if (connection >= 0) return connection;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      counted.failed();
      return -1;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    bool handed = waiter.wait(std::min(poll, left));
    // Only the oldest waiter polls: a younger one must not take a connection
    // that came free without a hand-over ahead of it.
    may_try = handed || waiter.oldest();
  }
}

void release_connection(int connection, int group) {
  sub_SQLfree(connection);
  connection_released(group);
}

}  // namespace gatesrv
