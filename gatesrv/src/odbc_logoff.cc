// Bounded logoff of the data-source connections (shutdown and signals).
#include "odbc_logoff.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "dblink.h"
#include "gatesrv_log.h"
#include "server_state.h"

namespace gatesrv {
namespace {

constexpr auto kLogoffLimit = std::chrono::seconds(10);

struct LogoffProgress {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

void log_off_all(int count) {
  for (int i = 0; i < count; ++i) {
    sub_logoff(i);
    GS_LOG(GS_NORMAL, "ODBC datasource %d logged off\n", i);
  }
}

}  // namespace

void log_off_connections() {
  int count = state().connection_count.load();
  if (count <= 0) return;
  // Shared ownership keeps the mutex and flag alive for the detached thread, which can outlast
  // this call when the wait times out.
  auto progress = std::make_shared<LogoffProgress>();
  try {
    std::thread([progress, count] {
      log_off_all(count);
      // The lock is taken only after the last logoff, so a slow driver never keeps the waiting
      // caller from timing out.
      std::lock_guard<std::mutex> hold(progress->mutex);
      progress->done = true;
      progress->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // When no thread can be started, the logoff runs on the caller, without the time limit.
    log_off_all(count);
    return;
  }
  std::unique_lock<std::mutex> hold(progress->mutex);
  // Testing the flag covers a thread that finished before the wait began, whose notification would
  // otherwise be missed.
  if (!progress->finished.wait_for(hold, kLogoffLimit, [&] { return progress->done; })) {
    GS_LOG(GS_ERROR, "ODBC logoff did not finish within %d seconds, connections left to the process exit\n",
           static_cast<int>(kLogoffLimit.count()));
  }
}

}  // namespace gatesrv
