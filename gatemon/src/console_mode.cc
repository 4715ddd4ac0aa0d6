// Console mode of the monitor: supervision in the foreground, ended by a signal.
//
// The six signals are blocked in every thread and taken here with
// sigtimedwait, so the going-down path may log and talk to the bridge server
// safely. A real fault (SIGSEGV, SIGFPE, SIGILL raised by the faulting
// instruction, or abort()) cannot be blocked: the kernel then ends the
// process with the signal's default action.
#include "console_mode.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "baseutil.h"
#include "bridge_stop.h"
#include "platform/signal_names.h"
#include "supervision.h"

namespace gatemon {
namespace {

constexpr const char* kSource = "gatemon";

[[noreturn]] void go_down(int signo) {
  const char* name = platform::runtime_signal_name(signo);
  if (name != nullptr) logputd(0, kSource, __LINE__, "Signal %s Detected\n", name);
  logputd(1, kSource, __LINE__, "Velmora process monitor is going down\n");
  // The monitor ends after its bridge server (within the stop time limit).
  const StopClock::time_point deadline = begin_stop();
  request_bridge_stop(deadline);
  wait_bridge_stopped(deadline);
  std::fflush(stdout);
  // The supervision thread may still wait for the child: end the process
  // without running static destructors under it.
  ::_exit(0);
}

}  // namespace

void run_console_mode() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  logputd(1, kSource, __LINE__, "Process monitor service started as exe\n");

  sigset_t handled;
  sigemptyset(&handled);
  for (int signo : {SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV, SIGTERM}) sigaddset(&handled, signo);
  ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);

  if (!start_supervision()) {
    logputd(0, kSource, __LINE__, "Supervision thread could not be started (%d)\n", errno);
  }
  const timespec step{1, 0};
  for (;;) {
    int signo = ::sigtimedwait(&handled, nullptr, &step);
    if (signo > 0) go_down(signo);
  }
}

}  // namespace gatemon
