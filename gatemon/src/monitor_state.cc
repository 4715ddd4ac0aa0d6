// The monitor's process-wide flags, stop event and stop request.
#include "monitor_state.h"

#include "baseutil.h"

namespace gatemon {

void StopEvent::signal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void StopEvent::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
}

MonitorState& monitor_state() {
  static MonitorState* state = new MonitorState();  // lives until the process ends
  return *state;
}

void request_stop() {
  MonitorState& state = monitor_state();
  state.abort = 1;
  logput(1, "gatemon", __LINE__, "***** Process Monitor detected Stop request *****\n");
  state.running = 0;
  state.stop_event.signal();
}

}  // namespace gatemon
