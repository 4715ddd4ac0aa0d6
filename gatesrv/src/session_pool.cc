// Kept session threads: a queue of session entries waiting for a thread and
// the idle threads that take them, oldest entry first.
#include "session_pool.h"

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace gatesrv {
namespace {

constexpr std::size_t kSessionStack = 512 * 1024;

struct Work {
  void (*session)(int);
  int index;
};

// Allocated once and never freed: kept threads wait on it until the
// process ends.
struct Pool {
  std::mutex mutex;
  std::condition_variable work_queued;
  std::deque<Work> queue;
  std::size_t idle = 0;  // threads waiting for work (queued work included)
};

Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

void* kept_thread(void* argument) {
  Work* first = static_cast<Work*>(argument);
  Work work = *first;
  delete first;
  Pool& p = pool();
  for (;;) {
    work.session(work.index);
    std::unique_lock<std::mutex> hold(p.mutex);
    ++p.idle;
    p.work_queued.wait(hold, [&p] { return !p.queue.empty(); });
    work = p.queue.front();
    p.queue.pop_front();
    --p.idle;
  }
  return nullptr;
}

}  // namespace

bool start_pooled_session(void (*session)(int index), int index) {
  Pool& p = pool();
  {
    std::unique_lock<std::mutex> hold(p.mutex);
    if (p.idle > p.queue.size()) {
      p.queue.push_back(Work{session, index});
      hold.unlock();
      p.work_queued.notify_one();
      return true;
    }
  }
  Work* first = new Work{session, index};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSessionStack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, kept_thread, first);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete first;
    return false;
  }
  return true;
}

}  // namespace gatesrv
