// Supervision thread: reads gsv_execute_path before every start, starts the
// bridge server with argv [path, "<thread number>"], waits for it, pauses
// proc_rerun_delay seconds (five unless set) and reads proc_rerun to decide
// whether to start it again. A bridge server that already holds its instance
// lock (left running by a monitor that died, or started by hand) is adopted
// instead: it is watched until it ends, and no second one is started beside
// it. Whether one runs is read from the lock alone, so a control port too
// busy to answer changes nothing. The monitor never kills the bridge server.
#include "supervision.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "baseutil.h"
#include "bridge_lock.h"
#include "monitor_state.h"
#include "platform/config_number.h"
#include "platform/config_store.h"
#include "ulm_version.h"

extern char** environ;

namespace gatemon {
namespace {

constexpr const char* kSource = "gatemon";
constexpr int kValueSize = 128;
constexpr int kDefaultRerunDelaySeconds = 5;
constexpr int kLongestRerunDelaySeconds = 86400;
constexpr auto kPauseStep = std::chrono::milliseconds(500);

void log_abort() {
  logput(1, kSource, __LINE__, "DAEMON: ABORT REQUEST DETECTED ! aborting thread \n");
}

// proc_rerun_delay, read on every pause: seconds from 1 to a day; absent, or
// not such a number (after an error line), five. At least a second, so that
// a bridge that ends at once is not started again in a tight loop.
int rerun_delay_seconds() {
  int seconds = kDefaultRerunDelaySeconds;
  if (platform::config_read_whole_number("proc_rerun_delay", 1, kLongestRerunDelaySeconds,
                                         &seconds) == platform::ConfigNumberResult::kInvalid) {
    logput(0, kSource, __LINE__,
           "proc_rerun_delay value is not a whole number from 1 to %d; using %d\n",
           kLongestRerunDelaySeconds, kDefaultRerunDelaySeconds);
    return kDefaultRerunDelaySeconds;
  }
  return seconds;
}

// The pause between passes (proc_rerun_delay): steps of 500 ms, each followed
// by the pause gate and a look at the abort flag. Returns false on abort.
bool pause_between_passes(MonitorState& state) {
  const int steps = rerun_delay_seconds() * 2;
  for (int step = 0; step < steps; ++step) {
    state.gate.sleep_then_pass(kPauseStep);
    if (state.abort) {
      log_abort();
      state.supervisor_recorded = false;
      return false;
    }
  }
  return true;
}

// True when the value exists but does not fit a value buffer, so that a
// path that is merely too long is not mistaken for a missing one.
bool value_too_long(const char* name) {
  char probe[kValueSize];
  return platform::config_read(name, probe, sizeof probe) == platform::ConfigReadResult::kTooLong;
}

// Starts the child with argv [path, "<n>"], the monitor's environment,
// default signal handling (the monitor itself blocks the signals it waits
// for) and a process group of its own. Returns its pid, or 0 when no process
// was created.
pid_t start_child(const char* path, int n) {
  std::string program = path;
  std::string number = std::to_string(n);
  char* argv[] = {program.data(), number.data(), nullptr};

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A process group of its own: a Ctrl+C at the terminal reaches only the
  // monitor, which then stops the child in order through its control port.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ) != 0) pid = 0;
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Waits without time limit for the child to end. False when the wait fails.
bool wait_child(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

// Starts the bridge server, or adopts the one that holds the instance lock,
// and waits for it to end. False when no process could be started or
// waited for.
bool run_bridge_once(const char* path, int n) {
  pid_t running = locked_bridge_pid();
  if (running != 0) {
    logput(1, kSource, __LINE__,
           "Bridge server already running. pid = %x, supervised without a new start\n",
           static_cast<unsigned>(running > 0 ? running : 0));
    return wait_bridge_released();
  }
  logput(1, kSource, __LINE__, "Starting process %s\n", path);
  pid_t pid = start_child(path, n);
  logput(1, kSource, __LINE__, "Process started. pid = %x\n", static_cast<unsigned>(pid));
  return wait_child(pid);
}

void supervision_thread(int n) {
  MonitorState& state = monitor_state();
  logput(1, kSource, __LINE__, "Starting process monitor process \n");
  int start_flag = 1;
  char name[kValueSize];
  char path[kValueSize];
  char value[kValueSize];

  for (;;) {
    state.gate.pass();
    std::snprintf(name, sizeof name, "%s", "gsv_execute_path");
    // A missing path is tried again after each pause until it appears or a
    // stop request ends the thread.
    while (sub_regread(name, path, sizeof path) != 0) {
      logput(0, kSource, __LINE__, "Registry key %s not found\n", name);
      if (value_too_long(name)) {
        logput(0, kSource, __LINE__, "Registry key %s is longer than %d characters\n", name,
               kValueSize - 1);
      }
      if (!pause_between_passes(state)) return;
    }
    // A stop under way counts as the abort request it leads to, so that no
    // bridge server is started while the monitor waits for the last one.
    if (state.abort || state.stopping) {
      log_abort();
      state.supervisor_recorded = false;
      return;
    }

    if (start_flag == 1) {
      if (!run_bridge_once(path, n)) {
        logput(0, kSource, __LINE__, "Fatal Error. Object Wait failure\n");
        state.supervisor_recorded = false;
        return;
      }
      // A child that ended while the monitor is paused is noticed only
      // after the monitor continues.
      state.gate.pass();
      logput(0, kSource, __LINE__, "Child Process has been stopped\n");
    }

    if (!pause_between_passes(state)) return;

    std::snprintf(name, sizeof name, "%s", "proc_rerun");
    if (sub_regread(name, value, sizeof value) != 0) {
      logput(0, kSource, __LINE__, "Registry key %s not found\n", name);
      start_flag = 0;
    } else {
      start_flag = std::atoi(value);
    }
    logput(1, kSource, __LINE__, "Checking Registry Data = %d\n", start_flag);
  }
}

}  // namespace

bool start_supervision() {
  MonitorState& state = monitor_state();
  state.abort = 0;
  const std::string separator(55, '=');
  logput(1, kSource, __LINE__, "%s\n", separator.c_str());
  logput(1, kSource, __LINE__, "Velmora Server Process Monitor version : %s\n", ulm::kVersionText);
  logput(1, kSource, __LINE__, "%s\n", separator.c_str());
  state.supervisor_recorded = true;
  try {
    std::thread(supervision_thread, 0).detach();
  } catch (const std::system_error& error) {
    state.supervisor_recorded = false;
    errno = error.code().value();
    return false;
  }
  state.running = 1;
  return true;
}

void pause_supervision() {
  MonitorState& state = monitor_state();
  logput(1, kSource, __LINE__, "Gatemon pause\n");
  state.paused = 1;
  state.gate.close();
}

void resume_supervision() {
  MonitorState& state = monitor_state();
  logput(1, kSource, __LINE__, "Gatemon resume\n");
  state.paused = 0;
  state.gate.open();
}

}  // namespace gatemon
