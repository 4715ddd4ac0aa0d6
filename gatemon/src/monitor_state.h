// Process-wide state of the monitor shared by the service control path, the
// console signal path and the supervision thread.
//
// Thread-safety: the flags are atomics written by one side and read fresh by
// the other; the stop event and the pause gate lock internally.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/pause_gate.h"

namespace gatemon {

// Manual-reset event: once signalled it stays signalled.
class StopEvent {
 public:
  void signal();
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

struct MonitorState {
  std::atomic<int> abort{0};    // set by a stop request
  std::atomic<int> running{0};  // 1 from the start of supervision until a stop request
  std::atomic<int> paused{0};   // 1 while the service is paused
  // 1 from the first step of a stop (before the terminate request): no new
  // bridge server is started from then on.
  std::atomic<int> stopping{0};
  // Supervision thread 0 is the only one this system starts; its slot says
  // whether it is still alive.
  std::atomic<bool> supervisor_recorded{false};
  // Every supervision thread passes this gate at each of its waits.
  platform::PauseGate gate;
  StopEvent stop_event;
};

// The one instance of the process.
MonitorState& monitor_state();

// Sets the abort flag, logs the stop request, clears the running flag and
// signals the stop event.
void request_stop();

}  // namespace gatemon
