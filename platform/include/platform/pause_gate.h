// Pause gate: the stand-in for suspending and resuming a thread.
//
// A thread that must be pausable passes the gate at each of its waits; while
// the gate is closed it blocks there until the gate is opened again. A thread
// paused this way does nothing visible until it is resumed.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class PauseGate {
 public:
  PauseGate() = default;
  PauseGate(const PauseGate&) = delete;
  PauseGate& operator=(const PauseGate&) = delete;

  // Closes the gate: threads block at their next pass.
  void close();
  // Opens the gate and wakes every blocked thread.
  void open();
  bool is_closed() const;

  // Returns at once while the gate is open; otherwise blocks until it opens.
  void pass();

  // Sleeps for `duration`, then passes the gate.
  void sleep_then_pass(std::chrono::milliseconds duration);

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
};

}  // namespace platform
