// The monitor's stop of the bridge server: terminate request with retries
// and the wait for its end, within proc_stop_wait.
#include "bridge_stop.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "baseutil.h"
#include "monitor_state.h"
#include "terminate_request.h"

namespace gatemon {
namespace {

// Stops the bridge server under one deadline that the steps share. begin_stop marks the monitor as
// stopping and fixes the deadline, request_bridge_stop repeats the terminate request until it is
// answered, and wait_bridge_stopped waits for the instance lock to come free. A server that
// outlasts the deadline is logged and left running.
constexpr const char* kSource = "gatemon";
constexpr int kDefaultStopWaitSeconds = 60;
constexpr auto kAskAgainPause = std::chrono::seconds(1);

int stop_wait_seconds() {
  char value[128];
  if (sub_regread("proc_stop_wait", value, sizeof value) != 0) return kDefaultStopWaitSeconds;
  char* end = nullptr;
  long seconds = std::strtol(value, &end, 10);
  // Text without a leading number or a negative one gives 60; "0" is accepted and makes the
  // deadline immediate.
  if (end == value || seconds < 0) return kDefaultStopWaitSeconds;
  return static_cast<int>(std::min<long>(seconds, 24 * 3600));
}

}  // namespace

StopClock::time_point begin_stop() {
  monitor_state().stopping = 1;
  return StopClock::now() + std::chrono::seconds(stop_wait_seconds());
}

void request_bridge_stop(StopClock::time_point deadline) {
  for (;;) {
    // An answer ends the asking only; the process may still be running.
    if (terminate_exchange() == TerminateReply::kAnswered) return;
    pid_t running = locked_bridge_pid();
    // A holder whose id is unknown (-1) counts as running, so the request is repeated.
    if (running == 0 || StopClock::now() + kAskAgainPause >= deadline) return;
    logput(0, kSource, __LINE__,
           "Bridge server pid = %x still running without an answer: terminate request again\n",
           static_cast<unsigned>(running > 0 ? running : 0));
    std::this_thread::sleep_for(kAskAgainPause);
  }
}

void wait_bridge_stopped(StopClock::time_point deadline) {
  // Read before the wait, since a freed lock yields no id to log.
  pid_t running = locked_bridge_pid();
  if (running == 0) return;
  if (wait_bridge_released(deadline)) {
    logput(1, kSource, __LINE__, "Bridge server pid = %x has ended\n",
           static_cast<unsigned>(running > 0 ? running : 0));
  } else {
    logput(0, kSource, __LINE__,
           "Bridge server pid = %x still running at the end of proc_stop_wait; left running\n",
           static_cast<unsigned>(running > 0 ? running : 0));
  }
}

}  // namespace gatemon
