// The server's shared flags, and a wait that ends early when the KILL flag
// rises so that the main thread reacts to a stop at once.
#include "server_state.h"

#include <condition_variable>
#include <mutex>

namespace gatesrv {
namespace {

std::mutex kill_mutex;
std::condition_variable kill_raised;

}  // namespace

ServerState& state() {
  static ServerState instance;
  return instance;
}

void raise_kill() {
  {
    std::lock_guard<std::mutex> hold(kill_mutex);
    state().kill.store(1);
  }
  kill_raised.notify_all();
}

void end_worker(std::atomic<int>& run_flag) {
  run_flag.store(0);
  raise_kill();
}

bool wait_for_kill(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(kill_mutex);
  kill_raised.wait_for(hold, limit, [] { return state().kill.load() != 0; });
  return state().kill.load() != 0;
}

}  // namespace gatesrv
