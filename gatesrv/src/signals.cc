// The signal thread for SIGINT/SIGTERM and the fault-signal handler.
#include "signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "backup_writer.h"
#include "platform/signal_names.h"
#include "gatesrv_log.h"
#include "odbc_logoff.h"
#include "server_state.h"
#include "write_cache.h"

namespace gatesrv {
namespace {

std::atomic<int> going_down{0};

// How long a signal waits for a cached text that is being executed.
constexpr std::chrono::seconds kExecutionWait{20};

const char* signal_name(int signo) {
  const char* name = platform::runtime_signal_name(signo);
  return name != nullptr ? name : "UNKNOWN";
}

void* signal_thread(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int signo = 0;
  while (sigwait(&set, &signo) != 0) {
  }
  going_down.store(1);
  GS_LOG(GS_ERROR, "Signal %s Detected\n", signal_name(signo));
  GS_LOG(GS_NORMAL, "Velmora server is going down\n");
  // A cached text being executed finishes and leaves its slot first: were it
  // backed up as well, the next start would execute it a second time.
  std::unique_lock<std::mutex> hold(cache_mutex());
  const int running = cache_finish_execution_locked(hold, kExecutionWait);
  if (running >= 0) {
    // Still waiting for a connection or still running on the server after
    // the wait: it is backed up with the rest, as it may not have run.
    GS_LOG(GS_ERROR, "Queue slot %d still executing at the backup\n", running);
  }
  log_off_connections();
  const bool kept = backup_cache_locked(BackupMode::kAllEntries);
  // The lock stays held until the process ends, so no session can store (and
  // acknowledge) a text after this backup.
  hold.release();
  std::fflush(nullptr);
  ::_exit(kept ? 0 : kExitTextsLost);
}

// Fault signals interrupt a thread that may hold the cache lock or a lock of
// the database layer: only try-lock the cache, and leave the connections to
// the process exit (a logoff could wait on a lock the interrupted thread
// holds).
void fault_handler(int signo) {
  // Another thread is already backing up and ending the process: wait for it
  // instead of cutting its backup short.
  if (going_down.exchange(1) != 0) {
    for (;;) ::pause();
  }
  GS_LOG(GS_ERROR, "Signal %s Detected\n", signal_name(signo));
  GS_LOG(GS_NORMAL, "Velmora server is going down\n");
  bool kept = true;
  if (cache_mutex().try_lock()) {
    kept = backup_cache_locked(BackupMode::kAllEntries);
  } else {
    GS_LOG(GS_ERROR, "Queue is locked, backup skipped\n");
  }
  std::fflush(nullptr);
  ::_exit(kept ? 0 : kExitTextsLost);
}

}  // namespace

bool install_signal_handling() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  struct sigaction action {};
  action.sa_handler = fault_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signo : {SIGABRT, SIGFPE, SIGILL, SIGSEGV}) sigaction(signo, &action, nullptr);

  pthread_t thread;
  if (pthread_create(&thread, nullptr, signal_thread, nullptr) != 0) return false;
  pthread_detach(thread);
  return true;
}

}  // namespace gatesrv
