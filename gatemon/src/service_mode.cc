// Service main function, status reports and the control handler of the
// monitor under systemd.
#include "service_mode.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "baseutil.h"
#include "bridge_status.h"
#include "bridge_stop.h"
#include "monitor_state.h"
#include "platform/service_manager.h"
#include "status_format.h"
#include "supervision.h"

namespace gatemon {
namespace {

constexpr const char* kSource = "gatemon";

enum class ServiceState {
  kStartPending,
  kRunning,
  kPausePending,
  kPaused,
  kContinuePending,
  kStopPending,
  kStopped,
};

constexpr auto kSummaryInterval = std::chrono::seconds(5);

std::mutex report_mutex;
ServiceState last_reported_state = ServiceState::kStartPending;
// The status text while running: "Running", or the bridge server's summary
// once it answers (under report_mutex).
std::string running_text = "Running";

// The sd_notify message that stands for one status report.
std::string status_message(ServiceState state, int exit_code, int checkpoint, int wait_hint_ms) {
  switch (state) {
    case ServiceState::kStartPending:
      return "STATUS=Starting (checkpoint " + std::to_string(checkpoint) +
             ")\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<long long>(wait_hint_ms) * 1000);
    case ServiceState::kRunning: return "READY=1\nSTATUS=" + running_text;
    case ServiceState::kPausePending: return "STATUS=Pausing";
    case ServiceState::kPaused: return "STATUS=Paused";
    case ServiceState::kContinuePending: return "STATUS=Continuing";
    case ServiceState::kStopPending: return "STOPPING=1\nSTATUS=Stopping";
    case ServiceState::kStopped: return "STATUS=Stopped (exit code " + std::to_string(exit_code) + ")";
  }
  return "";
}

// Sends one status report and remembers its state. A report that cannot be
// delivered ends the service through request_stop (once: a service already
// stopping is not asked again).
bool report_status(ServiceState state, int exit_code, int checkpoint, int wait_hint_ms) {
  bool delivered;
  {
    std::lock_guard<std::mutex> lock(report_mutex);
    delivered = platform::service_notify(status_message(state, exit_code, checkpoint, wait_hint_ms));
    last_reported_state = state;
  }
  if (!delivered && !monitor_state().abort) request_stop();
  return delivered;
}

void report_last_state_again() {
  ServiceState state;
  {
    std::lock_guard<std::mutex> lock(report_mutex);
    state = last_reported_state;
  }
  report_status(state, 0, 0, 0);
}

// Control handler: takes the control signals one at a time, for the life of
// the process.
void control_thread(sigset_t controls) {
  MonitorState& state = monitor_state();
  for (;;) {
    int signo = 0;
    if (::sigwait(&controls, &signo) != 0) continue;
    switch (platform::service_control_for_signal(signo)) {
      case platform::ServiceControl::kStop: {
        // The service ends only after its bridge server has (within the
        // stop time limit): a unit that stops only its main process would
        // otherwise start the next bridge beside the one still writing its
        // backup.
        const StopClock::time_point deadline = begin_stop();
        request_bridge_stop(deadline);
        report_status(ServiceState::kStopPending, 0, 1, 5000);
        wait_bridge_stopped(deadline);
        request_stop();
        break;
      }
      case platform::ServiceControl::kPause:
        if (state.running && !state.paused) {
          report_status(ServiceState::kPausePending, 0, 1, 1000);
          pause_supervision();
          report_status(ServiceState::kPaused, 0, 0, 0);
        } else {
          report_last_state_again();
        }
        break;
      case platform::ServiceControl::kContinue:
        if (state.running && state.paused) {
          report_status(ServiceState::kContinuePending, 0, 1, 1000);
          resume_supervision();
          report_status(ServiceState::kRunning, 0, 0, 0);
        } else {
          report_last_state_again();
        }
        break;
      case platform::ServiceControl::kInterrogate:
      case platform::ServiceControl::kNone:
        report_last_state_again();
        break;
    }
  }
}

// Refreshes the status line every few seconds with the bridge server's
// summary (sessions, pool use per group, queued cache texts), so that
// "systemctl status gatemon" shows how the bridge is doing. Only a changed
// text is sent, and only while the service is running.
void summary_thread() {
  MonitorState& state = monitor_state();
  while (state.abort == 0) {
    std::this_thread::sleep_for(kSummaryInterval);
    std::vector<gatestat::Figure> figures;
    std::string text = bridge_status(&figures) ? gatestat::format_summary(figures) : "Running";
    std::lock_guard<std::mutex> lock(report_mutex);
    if (text == running_text || state.abort != 0) continue;
    running_text = text;
    if (last_reported_state == ServiceState::kRunning) platform::service_notify("STATUS=" + text);
  }
}

int error_code_or_failure() { return errno != 0 ? errno : 1; }

// The control signals are blocked in every thread and taken by the control
// thread only.
bool register_control_handler() {
  sigset_t controls;
  platform::service_control_signals(&controls);
  int rc = ::pthread_sigmask(SIG_BLOCK, &controls, nullptr);
  if (rc != 0) {
    errno = rc;
    return false;
  }
  try {
    std::thread(control_thread, controls).detach();
  } catch (const std::system_error& error) {
    errno = error.code().value();
    return false;
  }
  return true;
}

int service_main() {
  MonitorState& state = monitor_state();
  int exit_code = 0;
  bool stopped_by_request = false;
  errno = 0;
  if (!register_control_handler()) {
    exit_code = error_code_or_failure();
  } else if (!report_status(ServiceState::kStartPending, 0, 1, 5000) ||
             !report_status(ServiceState::kStartPending, 0, 2, 1000) ||
             !report_status(ServiceState::kStartPending, 0, 3, 5000) || !start_supervision() ||
             !report_status(ServiceState::kRunning, 0, 0, 0)) {
    exit_code = error_code_or_failure();
  } else {
    try {
      std::thread(summary_thread).detach();
    } catch (const std::system_error&) {
      logput(0, kSource, __LINE__, "Status line thread could not be started\n");
    }
    state.stop_event.wait();
    stopped_by_request = true;
  }
  logput(1, kSource, __LINE__, "Process Monitor terminate\n");
  report_status(ServiceState::kStopped, exit_code, 0, 0);
  if (stopped_by_request) logput(1, kSource, __LINE__, "Process monitor stopped\n");
  return exit_code;
}

}  // namespace

int run_service_mode() {
  if (!platform::service_notify_available()) {
    logput(1, kSource, __LINE__, "Fatal Error : %s\n", "In StartServiceCtrlDispatcher");
    return 1;
  }
  return service_main();
}

}  // namespace gatemon
