// Pause gate: threads pass it at their waits and block there while it is closed.
#include "platform/pause_gate.h"

#include <thread>

namespace platform {

void PauseGate::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

void PauseGate::open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
  }
  opened_.notify_all();
}

bool PauseGate::is_closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void PauseGate::pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  opened_.wait(lock, [this] { return !closed_; });
}

void PauseGate::sleep_then_pass(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
  pass();
}

}  // namespace platform
