// Start-up, data-source logon, termination loop and shutdown of the bridge
// server.
#include "server_process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "backup_writer.h"
#include "cache_reload.h"
#include "client_listener.h"
#include "control_port.h"
#include "datasource_definition.h"
#include "delay_settings.h"
#include "dblink.h"
#include "durable_writes.h"
#include "gatesrv_log.h"
#include "instance_guard.h"
#include "odbc_logoff.h"
#include "savedata_folder.h"
#include "server_state.h"
#include "session_table.h"
#include "settings.h"
#include "signals.h"
#include "stats.h"
#include "tcplink.h"
#include "write_cache.h"

namespace gatesrv {
namespace {

// The termination loop looks at the threads every 100 ms once the KILL flag
// is up.
constexpr auto kTerminationPass = std::chrono::milliseconds(100);

// `code` is 0, or kExitTextsLost when the final backup lost texts.
[[noreturn]] void end_process(int code = 0) {
  std::fflush(nullptr);
  // Session threads still blocked on their clients are not waited for.
  ::_exit(code);
}

// Raises the open-file limit to its hard limit, so that 1024 sessions, the
// pooled connections and the log fit.
void raise_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Logs on every configured data source. False when a value is missing, a
// definition is malformed or a logon fails.
bool log_on_data_sources() {
  char value[1024];
  if (!read_setting_text("numODBCdtsrc", value, sizeof value)) return false;
  int count = decimal_value(value);
  GS_LOG(GS_NORMAL, "ODBC datasource = %d\n", count);
  for (int k = 0; k < count; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "ODBC_%d", k);
    if (!read_setting_text(name, value, sizeof value)) return false;
    DataSourceDefinition definition;
    if (!parse_datasource_definition(value, &definition)) {
      GS_LOG(GS_ERROR, "Data source definition %s is malformed\n", name);
      return false;
    }
    stats::pool_configured(k, definition.connections);
    GS_LOG(GS_NORMAL, "Data source (%s), user (%s), connections = %d\n",
           definition.data_source.c_str(), definition.user.c_str(), definition.connections);
    for (int c = 0; c < definition.connections; ++c) {
      GS_LOG(GS_NORMAL, "ODBC logon to data source (%s) as user (%s), group %d\n",
             definition.data_source.c_str(), definition.user.c_str(), k);
      if (sub_logon_ex(definition.data_source.c_str(), definition.user.c_str(),
                       definition.password.c_str(), k) < 0) {
        GS_LOG(GS_ERROR, "odbc logon error on slot ODBC_%d\n", k);
        return false;
      }
      state().connection_count.fetch_add(1);
    }
  }
  return true;
}

void server_main_thread() {
  GS_LOG(GS_NORMAL, "Velmora server main thread start\n");
  if (!log_on_data_sources()) {
    end_worker(state().cmv);
    return;
  }
  flush_loop();
}

void termination_loop() {
  ServerState& s = state();
  int passes = 0;
  int force_passes = -1;  // read from gsv_shutdown_wait when the KILL flag is first seen
  while (s.cmv.load() != 0 || s.cli.load() != 0 || s.cmd.load() != 0) {
    if (s.kill.load() != 0) {
      if (force_passes < 0) force_passes = static_cast<int>(shutdown_wait() / kTerminationPass);
      std::this_thread::sleep_for(kTerminationPass);
      GS_LOG(GS_NORMAL, "System Termination Loop (cmv:%d, cli:%d, cmd:%d)\n", s.cmv.load(),
             s.cli.load(), s.cmd.load());
      if (++passes > force_passes) {
        GS_LOG(GS_ERROR, "1 minute passed after the KILL flag was raised. force shutdown\n");
        s.cmv.store(0);
        s.cli.store(0);
        s.cmd.store(0);
        break;
      }
    } else if (wait_for_kill(std::chrono::milliseconds(3000))) {
      // The stop begins: its time limit is read now, also when the workers
      // end before the next pass would have read it.
      force_passes = static_cast<int>(shutdown_wait() / kTerminationPass);
    } else {
      release_finished_sessions("Session %d closing\n");
    }
  }
}

// Joins a worker that has ended; a worker abandoned by the forced shutdown is
// left to the process exit.
void close_worker(std::thread& worker, const std::atomic<int>& run_flag, bool forced) {
  if (!worker.joinable()) return;
  if (forced && run_flag.load() != 0) {
    worker.detach();
  } else {
    worker.join();
  }
}

}  // namespace

void run_server() {
  GS_LOG(GS_NORMAL, "------------------------------------\n");
  GS_LOG(GS_NORMAL, "Velmora Server ersion : %s\n", kVersionText);
  ServerState& s = state();
  s.kill.store(0);
  s.cmv.store(0);
  s.cli.store(0);
  s.cmd.store(0);
  s.connection_count.store(0);
  raise_file_limit();
  ServerInit();
  session_table_clear();
  cache_clear();
  if (!install_signal_handling()) {
    GS_LOG(GS_ERROR, "Thread Create Error\n");
    end_process();
  }
  // Backups and bad-data files go to the savedata folder: a start that could
  // not keep them is refused before any client is answered.
  if (!prepare_savedata_folder()) {
    GS_LOG(GS_ERROR, "Velmora server not started: savedata folder unusable\n");
    std::fflush(nullptr);
    ::_exit(1);
  }
  // One bridge server per savedata folder: a second one ends here, before
  // it reads or rewrites the first one's journal and backups.
  hold_instance_lock();
  if (!durable_writes_start()) {
    GS_LOG(GS_ERROR, "Velmora server not started: write journal unusable\n");
    std::fflush(nullptr);
    ::_exit(1);
  }
  cache_reload();
  GS_LOG(GS_NORMAL, "Thread creation start\n");

  // Each flag is raised before its thread starts, so a thread that ends at
  // once is seen as ended. A worker's own flag tells whether it still runs.
  std::atomic<int> cmv_running{1}, cli_running{1}, cmd_running{1};
  std::thread cmv_thread, cli_thread, cmd_thread;
  try {
    s.cmv.store(1);
    cmv_thread = std::thread([&cmv_running] {
      server_main_thread();
      cmv_running.store(0);
    });
    s.cli.store(1);
    cli_thread = std::thread([&cli_running] {
      client_request_server();
      cli_running.store(0);
    });
    s.cmd.store(1);
    cmd_thread = std::thread([&cmd_running] {
      internal_process_server();
      cmd_running.store(0);
    });
  } catch (const std::system_error&) {
    GS_LOG(GS_ERROR, "Thread Create Error\n");
    // The reload deleted its files: write the reloaded texts back before the
    // process ends, and keep the cache closed so nothing is stored after.
    std::lock_guard<std::mutex> hold(cache_mutex());
    const bool kept = backup_cache_locked(BackupMode::kAllEntries);
    cache_close_locked();
    end_process(kept ? 0 : kExitTextsLost);
  }

  termination_loop();
  bool forced = cmv_running.load() != 0 || cli_running.load() != 0 || cmd_running.load() != 0;

  release_finished_sessions("*** Session %d closing\n");
  close_worker(cli_thread, cli_running, forced);
  close_worker(cmv_thread, cmv_running, forced);
  close_worker(cmd_thread, cmd_running, forced);
  bool kept = true;
  {
    // The cache closes with its final backup: a session still running can no
    // longer store a text that no backup would see.
    std::lock_guard<std::mutex> hold(cache_mutex());
    kept = backup_cache_locked(BackupMode::kAllEntries);
    cache_close_locked();
  }
  durable_writes_stop();
  log_off_connections();
  GS_LOG(GS_NORMAL, "Velmora server terminated\n");
  end_process(kept ? 0 : kExitTextsLost);
}

}  // namespace gatesrv
