// Per-group release counters and wake-ups for requests waiting for a
// connection.
#include "connection_wait.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace gatesrv {
namespace {

struct GroupWaiters {
  std::uint64_t releases = 0;  // releases seen while someone waited
  int waiters = 0;             // ConnectionWaiter objects of the group
  int asleep = 0;              // of those, the ones inside wait()
  std::condition_variable wake;
};

std::mutex waiters_mutex;
// Only groups that someone is waiting for have a record: the group number
// comes from the client's request, so the map must not keep every number
// ever asked for. At most one record per waiting session.
std::map<int, GroupWaiters> groups;

}  // namespace

ConnectionWaiter::ConnectionWaiter(int group) : group_(group) {
  std::lock_guard<std::mutex> hold(waiters_mutex);
  GroupWaiters& record = groups[group_];
  ++record.waiters;
  seen_ = record.releases;
}

ConnectionWaiter::~ConnectionWaiter() {
  std::lock_guard<std::mutex> hold(waiters_mutex);
  auto found = groups.find(group_);
  if (found != groups.end() && --found->second.waiters == 0) groups.erase(found);
}

bool ConnectionWaiter::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(waiters_mutex);
  GroupWaiters& record = groups[group_];
  ++record.asleep;
  bool released = record.wake.wait_for(hold, limit, [&] { return record.releases != seen_; });
  --record.asleep;
  seen_ = record.releases;
  return released;
}

void connection_released(int group) {
  std::lock_guard<std::mutex> hold(waiters_mutex);
  auto found = groups.find(group);
  if (found == groups.end()) return;  // nobody waits for this group
  ++found->second.releases;
  // One connection came free, so one waiter is woken: waking them all would
  // send every waiter of a busy group to dblink's table for one connection.
  found->second.wake.notify_one();
}

int waiters_asleep(int group) {
  std::lock_guard<std::mutex> hold(waiters_mutex);
  auto found = groups.find(group);
  return found == groups.end() ? 0 : found->second.asleep;
}

}  // namespace gatesrv
