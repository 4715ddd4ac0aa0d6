// Process and kernel thread ids, asked of the kernel once per process and
// thread (every written log line prints both).
#include "platform/process_ids.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<int> process_id{0};
thread_local int thread_id = 0;

// A forked child has ids of its own: the forking thread, the only one in the
// child, forgets both.
const bool forget_after_fork = [] {
  ::pthread_atfork(nullptr, nullptr, [] {
    process_id.store(0, std::memory_order_relaxed);
    thread_id = 0;
  });
  return true;
}();

}  // namespace

int current_process_id() {
  int id = process_id.load(std::memory_order_relaxed);
  if (id == 0) {
    id = static_cast<int>(::getpid());
    process_id.store(id, std::memory_order_relaxed);
  }
  return id;
}

int current_thread_id() {
  if (thread_id == 0) thread_id = static_cast<int>(::syscall(SYS_gettid));
  return thread_id;
}

}  // namespace platform
