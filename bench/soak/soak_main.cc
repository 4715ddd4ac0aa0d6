// gatesrv_soak: the bridge server under a few minutes of mixed load with
// faults, against PostgreSQL through ODBC, checking that no acknowledged
// WRITE is lost or executed twice and that no descriptor leaks.
//
// It starts a PostgreSQL cluster of its own on 127.0.0.1 (never a shared
// one: it stops the database during the run), the bridge server with 8
// pooled connections, and 256 client threads (soak_clients.h). During the
// run WriteCashe flips between 1 and 0 every two seconds (cached and direct
// WRITEs), and in order:
//   at 20% the database is stopped and started again (same port),
//   at 50% the server gets SIGTERM (its cache goes to a ".sav" backup) and
//          is started again with reload_queue 1,
//   at 75% the database is stopped and started again under the new server.
// Then the clients stop, the server gets time to execute what it cached,
// its descriptors and memory are taken, and it is stopped with QUIT_PROC.
//
// A WRITE counts as acknowledged when its client read "OK;" (for a cached
// WRITE that is before it ran). Every acknowledged id must be found in the
// database or in a ".sav"/".err" file (else lost); no id may have two rows,
// nor a row and a copy in a backup file (duplicated).
//
// With --durable the server runs with the write journal (WriteJournal 1)
// and the write ledger (WriteLedger soak_ledger), one WRITE in eleven is a
// counter increment ("update soak_counter set n = n + 1", not idempotent),
// and the bridge is also killed with SIGKILL three times (each followed by
// a restart): at 15%, 40% and 85%. The counter must end at least at the
// increments acknowledged and at most that plus the increments whose
// client got no answer or "NG" (each of those ran at most once). Before the
// restart after the second SIGKILL, one outstanding text's record in the
// middle of the journal is damaged (a byte flipped): that text alone may be
// lost, the log must name it by its sequence number, and every other
// acknowledged WRITE must still arrive. At 30% a second gatesrv is started
// on the same configuration: it must end at once with a non-zero exit code
// while the first one goes on with its journal (still open under its name,
// not renamed over).
//
// Usage: gatesrv_soak [--short] [--no-database-restart] [--durable] [--seconds N] [--clients N]
// --no-database-restart leaves out the two database restarts: a commit that
// the database completes while it reports the connection lost is a WRITE the
// bridge cannot know succeeded, and its retry then shows as a duplicate.
// Environment: ULM_BIN_DIR (folder of gatesrv, default build/bin),
// ULM_SOAK_LOG (a file that receives a copy of the server's log),
// ULM_SOAK_LOG_TYPE (the server's log_type during the load, default 1).
// Exit code: 0 all checks held, 1 a check failed, 2 set-up failed, 77 no
// PostgreSQL server programs (skipped).
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "bridge_harness.h"
#include "dblink.h"
#include "soak_audit.h"
#include "soak_clients.h"
#include "testsupport/child_process.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/pg_restart.h"
#include "testsupport/wait.h"
#include "write_journal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kDsn = "soak_db";
constexpr const char* kTable = "soak_w";
constexpr const char* kCounter = "soak_counter";
constexpr const char* kLedger = "soak_ledger";
constexpr int kPoolConnections = 8;

struct Options {
  int seconds = 240;
  int clients = 256;
  int outage_s = 8;
  bool database_restarts = true;
  bool durable = false;
};

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--short") {
      options->seconds = 40;
      options->outage_s = 3;
    } else if (arg == "--durable") {
      options->durable = true;
    } else if (arg == "--no-database-restart") {
      options->database_restarts = false;
    } else if (arg == "--seconds" && i + 1 < argc) {
      options->seconds = std::atoi(argv[++i]);
    } else if (arg == "--clients" && i + 1 < argc) {
      options->clients = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return options->seconds >= 10 && options->clients >= 1 && options->clients <= 1000;
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fputs("[soak] ", stdout);
  std::vprintf(format, args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  va_end(args);
}

// The cluster of this run, stopped and removed at the end.
struct OwnCluster {
  testsupport::PgClusterInfo info;
  bool up = false;
  ~OwnCluster() {
    if (up) testsupport::stop_pg_cluster(info);
  }
};

void raise_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Changes one configuration value while the server runs: sub_regwrite
// rewrites the file in one locked step, so the server never reads it without
// the value.
void set_live(const char* name, const std::string& value) { sub_regwrite(name, value.c_str()); }

// Starts the server with every log line (its readiness lines), then keeps
// only error lines for the load.
bool start_bridge(gatesrv_test::Bridge& bridge) {
  set_live("log_type", "2");
  bool ok = bridge.start();
  const char* level = std::getenv("ULM_SOAK_LOG_TYPE");
  set_live("log_type", level != nullptr ? level : "1");
  return ok;
}

// The journal record damaged before a restart: its text's sequence number
// and its WRITE id (-1 for a counter increment).
struct DamagedText {
  std::uint64_t seq = 0;
  std::int64_t id = -1;
};

// Flips a byte in the middle of the A record of an outstanding text (no D
// record after it) that is neither first nor last of those, so that whole
// records follow it. False when the journal holds too few outstanding texts.
bool damage_journal_record(const std::string& folder, DamagedText* out) {
  const std::string path = folder + "/" + gatesrv::kJournalFileName;
  std::string bytes = testsupport::read_file(path);
  const gatesrv::ParsedJournal parsed = gatesrv::parse_journal(bytes);
  std::vector<const gatesrv::JournalRecord*> open;
  for (const gatesrv::JournalRecord& r : parsed.records) {
    if (r.kind == 'A') open.push_back(&r);
    if (r.kind == 'D' && !r.fields.empty()) {
      const std::uint64_t done = std::strtoull(r.fields[0].c_str(), nullptr, 10);
      open.erase(std::remove_if(open.begin(), open.end(),
                                [&](const gatesrv::JournalRecord* a) { return a->seq == done; }),
                 open.end());
    }
  }
  if (open.size() < 3) return false;
  const gatesrv::JournalRecord& victim = *open[open.size() / 2];
  bytes[(victim.offset + victim.end) / 2] ^= 0x01;
  if (!testsupport::write_file(path, bytes)) return false;
  out->seq = victim.seq;
  const std::size_t values = victim.text.find("values (");
  out->id = values == std::string::npos ? -1 : std::atoll(victim.text.c_str() + values + 8);
  return true;
}

}  // namespace

// Copies the server's log to $ULM_SOAK_LOG when set (the run's own folder
// goes away at the end).
void keep_log(const gatesrv_test::Bridge& bridge) {
  const char* target = std::getenv("ULM_SOAK_LOG");
  if (target == nullptr || target[0] == '\0') return;
  std::FILE* out = std::fopen(target, "w");
  if (out == nullptr) return;
  const std::string text = const_cast<gatesrv_test::Bridge&>(bridge).config().log_text();
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr, "usage: gatesrv_soak [--short] [--no-database-restart] [--durable] "
                         "[--seconds N] [--clients N]\n");
    return 2;
  }
  if (testsupport::postgres_bin_dir().empty()) {
    say("skipped: PostgreSQL server programs are not installed");
    return 77;
  }
  raise_file_limit();
  const auto run_started = Clock::now();

  OwnCluster cluster;
  std::string error;
  if (!testsupport::start_pg_cluster(&cluster.info, &error)) {
    say("set-up failed: %s", error.c_str());
    return 2;
  }
  cluster.up = true;
  const testsupport::PgClusterInfo& pg = cluster.info;

  gatesrv_test::Bridge bridge;
  bridge.odbc().add_postgres_dsn(kDsn, pg);
  bridge.set("numODBCdtsrc", "1");
  bridge.set("ODBC_0", std::string(kDsn) + "," + pg.user + "," + pg.password + "," +
                           std::to_string(kPoolConnections));
  bridge.set("WriteCashe", "1");
  bridge.set("StoreBadData", "0");  // failed cached WRITEs are kept and retried
  bridge.set("reload_queue", "1");
  std::vector<std::string> schema{std::string("CREATE TABLE ") + kTable + " (id bigint, who text)"};
  if (options.durable) {
    bridge.set("WriteJournal", "1");
    bridge.set("WriteLedger", kLedger);
    schema.push_back(std::string("CREATE TABLE ") + kLedger +
                     " (id text PRIMARY KEY, done_at timestamp)");
    schema.push_back(std::string("CREATE TABLE ") + kCounter + " (n bigint)");
    schema.push_back(std::string("INSERT INTO ") + kCounter + " VALUES (0)");
  }
  error = testsupport::exec_sql(kDsn, pg.user, pg.password, schema);
  if (!error.empty()) {
    say("set-up failed: %s", error.c_str());
    return 2;
  }
  if (!start_bridge(bridge)) {
    say("set-up failed: gatesrv did not start; log:\n%s", bridge.config().log_text().c_str());
    return 2;
  }
  // Idle figures of the first server once its pool is logged on: the
  // descriptor count taken before the last logon would be too low.
  const bool pool_up = testsupport::wait_until(
      [&] {
        auto rows = testsupport::query_rows(
            kDsn, pg.user, pg.password,
            "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' "
            "AND pid <> pg_backend_pid()");
        return rows.size() == 1 && std::atoi(rows[0][0].c_str()) >= kPoolConnections;
      },
      seconds(60));
  if (!pool_up) say("the pool of %d connections was not seen logged on", kPoolConnections);
  const pid_t first_pid = bridge.process()->pid();
  const soak::ProcessFigures start_figures = soak::process_figures(first_pid);
  say("server started (pid %d): %d descriptors, %ld kB resident", static_cast<int>(first_pid),
      start_figures.descriptors, start_figures.rss_kb);

  soak::Tally tally;
  soak::IdBook ids;
  std::atomic<int> cache_on{1};
  soak::PoolSettings settings;
  settings.client_port = bridge.client_port();
  settings.control_port = bridge.control_port();
  settings.clients = options.clients;
  settings.table = kTable;
  if (options.durable) settings.counter_table = kCounter;
  soak::ClientPool pool(settings, &tally, &ids, &cache_on);
  pool.start();
  say("%d clients running for %d s", options.clients, options.seconds);

  const auto load_started = Clock::now();
  // A phase starts at its share of the run, but never sooner than a few
  // seconds after the previous one ended (a slow restart shifts the rest).
  auto at = [&](double fraction) {
    return std::max(
        load_started + milliseconds(static_cast<long>(options.seconds * 1000.0 * fraction)),
        Clock::now() + seconds(3));
  };
  auto flip_cache = [&] {
    int next = cache_on.load() != 0 ? 0 : 1;
    set_live("WriteCashe", std::to_string(next));
    cache_on = next;
  };
  // Waits until `until`, flipping WriteCashe every two seconds.
  auto run_until = [&](Clock::time_point until) {
    auto next_flip = Clock::now() + seconds(2);
    while (Clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(100));
      if (Clock::now() >= next_flip) {
        flip_cache();
        next_flip += seconds(2);
      }
    }
  };
  bool checks_ok = true;
  std::vector<double> heal_seconds;
  // Stops the database, keeps it down for the outage, starts it again and
  // measures how long until a SELECT succeeds again.
  auto database_restart = [&](const char* when) {
    if (!options.database_restarts) {
      say("%s: database restart left out (--no-database-restart)", when);
      return;
    }
    say("%s: stopping the database", when);
    if (!testsupport::stop_pg_server(pg)) {
      say("database stop failed");
      checks_ok = false;
    }
    run_until(Clock::now() + seconds(options.outage_s));
    if (!testsupport::start_pg_server(pg)) {
      say("database start failed");
      checks_ok = false;
      return;
    }
    const auto back = Clock::now();
    say("%s: database started again", when);
    bool healed = testsupport::wait_until([&] { return pool.last_ok() > back; }, seconds(60));
    const double took = std::chrono::duration<double>(Clock::now() - back).count();
    if (!healed) {
      say("no SELECT succeeded within 60 s of the database restart");
      checks_ok = false;
    } else {
      heal_seconds.push_back(took);
      say("first SELECT answered \"OK;\" %.1f s after the database was back", took);
    }
  };

  // SIGKILL and a new server (durable mode): the journal brings back what
  // the killed server acknowledged.
  int kills = 0;
  bool damaged = false;
  DamagedText damaged_text;
  auto kill_and_restart = [&](const char* when, bool damage) {
    if (!options.durable) return;
    // For the damage, cached WRITEs pile up in the journal first: the cache
    // stays on, and a transaction of the soak's own locks the tables against
    // writes (not reads) for three seconds.
    int holder = -1;
    if (damage) {
      set_live("WriteCashe", "1");
      cache_on = 1;
      holder = sub_logon(kDsn, pg.user.c_str(), pg.password.c_str());
      const std::string lock =
          std::string("LOCK TABLE ") + kTable + ", " + kCounter + " IN EXCLUSIVE MODE";
      if (holder < 0 || sub_SQLautocommit(holder, 0) != 0 ||
          sub_SQLalloc(holder, lock.c_str()) != 0) {
        say("%s: the tables could not be locked", when);
      }
      std::this_thread::sleep_for(seconds(3));
    }
    say("%s: SIGKILL to gatesrv", when);
    bridge.process()->signal(SIGKILL);
    bridge.wait_exit(seconds(30));
    ++kills;
    if (holder >= 0) {
      sub_SQLendtran(holder, 0);
      sub_logoff(holder);
    }
    if (damage) {
      damaged = damage_journal_record(bridge.savedata(), &damaged_text);
      if (damaged) {
        say("%s: journal record of seq %llu damaged (WRITE id %lld)", when,
            static_cast<unsigned long long>(damaged_text.seq),
            static_cast<long long>(damaged_text.id));
      } else {
        say("%s: too few outstanding texts in the journal to damage one", when);
      }
    }
    if (!start_bridge(bridge)) {
      say("gatesrv did not start again");
      checks_ok = false;
      return;
    }
    say("%s: gatesrv started again (pid %d)", when, static_cast<int>(bridge.process()->pid()));
  };

  // A second server on the same configuration (durable mode): it must end
  // with a non-zero exit code and leave the running one's journal alone.
  int second_code = -1;
  auto second_instance = [&](const char* when) {
    if (!options.durable) return;
    const std::string journal = bridge.savedata() + "/writes.journal";
    say("%s: a second gatesrv on the same configuration", when);
    testsupport::ChildProcess second({testsupport::program_path("gatesrv"), "0"});
    if (!second.wait_exit(seconds(30), &second_code)) second_code = -1;
    // The first one's own compaction replaces the file too, and reopens it
    // at once: its journal is looked at for a few seconds.
    const bool kept = testsupport::wait_until(
        [&] { return soak::has_file_open(bridge.process()->pid(), journal); }, seconds(10));
    say("%s: the second gatesrv ended with code %d; the first %s its journal", when, second_code,
        kept ? "keeps" : "LOST");
    if (second_code <= 0 || !kept || !bridge.running()) checks_ok = false;
  };

  // 1. The database restarts under the first server.
  run_until(at(0.15));
  kill_and_restart("15%", false);
  run_until(at(0.20));
  database_restart("20%");
  run_until(at(0.30));
  second_instance("30%");
  run_until(at(0.40));
  kill_and_restart("40%", true);

  // 2. SIGTERM, then a new server that reloads the backup.
  run_until(at(0.50));
  say("50%%: SIGTERM to gatesrv");
  bridge.process()->signal(SIGTERM);
  const int term_code = bridge.wait_exit(seconds(90));
  const soak::IdCounts backed_up = soak::file_ids(bridge.savedata(), ".sav");
  long backed_up_texts = 0;
  for (const auto& [id, n] : backed_up) backed_up_texts += n;
  say("gatesrv ended with code %d; %ld cached WRITEs in .sav backups", term_code,
      backed_up_texts);
  if (term_code != 0) checks_ok = false;
  if (!start_bridge(bridge)) {
    say("gatesrv did not start again");
    pool.stop();
    keep_log(bridge);
    return 1;
  }
  pid_t last_pid = bridge.process()->pid();
  const long left_after_reload = static_cast<long>(soak::file_ids(bridge.savedata(), ".sav").size());
  say("gatesrv started again (pid %d), reload_queue 1; %ld ids left in .sav files",
      static_cast<int>(last_pid), left_after_reload);

  // 3. The database restarts under the second server.
  run_until(at(0.75));
  database_restart("75%");

  run_until(at(0.85));
  kill_and_restart("85%", false);
  last_pid = bridge.process()->pid();

  run_until(at(1.0));
  say("stopping the clients");
  pool.stop();
  const double load_seconds = std::chrono::duration<double>(Clock::now() - load_started).count();

  // Every acknowledged WRITE reaches the database on its own (cached texts
  // that failed during an outage are retried by the flush loop), or waits
  // in a backup file that a full cache wrote (reloaded at the next start).
  soak::IdCounts in_db;
  bool drained = testsupport::wait_until(
      [&] {
        std::string e;
        if (!soak::database_ids(kDsn, pg.user, pg.password, kTable, &in_db, &e)) return false;
        const soak::IdCounts saved = soak::file_ids(bridge.savedata(), ".sav");
        for (std::int64_t id : ids.acked) {
          if (damaged && id == damaged_text.id) continue;
          if (in_db.count(id) == 0 && saved.count(id) == 0) return false;
        }
        if (!options.durable) return true;
        // Acknowledged increments run too (none waits in a backup file: the
        // journal keeps them), but for a damaged one.
        auto rows = testsupport::query_rows(kDsn, pg.user, pg.password,
                                            std::string("SELECT n FROM ") + kCounter);
        const long lost_increment = damaged && damaged_text.id < 0 ? 1 : 0;
        return rows.size() == 1 && std::atol(rows[0][0].c_str()) >=
                                       tally.increments_acked.load() - lost_increment;
      },
      seconds(150));
  say("acknowledged WRITEs %s in the database or a backup file", drained ? "all" : "NOT all");

  // Descriptors of the idle server; sessions end on their own once their
  // clients are gone.
  soak::ProcessFigures end_figures;
  testsupport::wait_until(
      [&] {
        end_figures = soak::process_figures(last_pid);
        return end_figures.descriptors <= start_figures.descriptors;
      },
      seconds(30));

  const std::string quit_reply = bridge.quit();
  const int quit_code = bridge.wait_exit(seconds(120));
  if (quit_reply != "00002OK" || quit_code != 0) {
    say("QUIT_PROC answered \"%s\", exit code %d", quit_reply.c_str(), quit_code);
    checks_ok = false;
  }

  // Accounting.
  if (!soak::database_ids(kDsn, pg.user, pg.password, kTable, &in_db, &error)) {
    say("final database count failed: %s", error.c_str());
    return 1;
  }
  const soak::IdCounts in_sav = soak::file_ids(bridge.savedata(), ".sav");
  const soak::IdCounts in_err = soak::file_ids(bridge.savedata(), ".err");
  long db_rows_acked = 0, sav_acked = 0, err_acked = 0, lost = 0, duplicated = 0;
  std::vector<std::int64_t> lost_ids, dup_ids;
  for (std::int64_t id : ids.acked) {
    auto d = in_db.find(id);
    auto s = in_sav.find(id);
    auto e = in_err.find(id);
    if (d != in_db.end()) ++db_rows_acked;
    if (s != in_sav.end()) ++sav_acked;
    if (e != in_err.end()) ++err_acked;
    if (d == in_db.end() && s == in_sav.end() && e == in_err.end() &&
        !(damaged && id == damaged_text.id)) {
      ++lost;
      if (lost_ids.size() < 10) lost_ids.push_back(id);
    }
  }
  // Any id (acknowledged or not) twice in the database, or in the database
  // and still in a backup that a later start would execute again.
  for (const auto& [id, rows] : in_db) {
    int copies = rows + (in_sav.count(id) ? in_sav.at(id) : 0);
    if (copies > 1) {
      ++duplicated;
      if (dup_ids.size() < 10) dup_ids.push_back(id);
    }
  }
  for (const auto& [id, n] : in_sav) {
    if (n > 1 && in_db.count(id) == 0) {
      ++duplicated;
      if (dup_ids.size() < 10) dup_ids.push_back(id);
    }
  }
  long unknown_in_db = 0, refused_in_db = 0;
  for (std::int64_t id : ids.unknown) unknown_in_db += in_db.count(id) ? 1 : 0;
  for (std::int64_t id : ids.refused) refused_in_db += in_db.count(id) ? 1 : 0;
  long counter = -1;
  if (options.durable) {
    auto rows = testsupport::query_rows(kDsn, pg.user, pg.password,
                                        std::string("SELECT n FROM ") + kCounter, &error);
    if (rows.size() == 1) counter = std::atol(rows[0][0].c_str());
  }
  const long counter_extra = counter - tally.increments_acked.load();
  // A damaged increment may be missing from the counter.
  const long counter_floor = damaged && damaged_text.id < 0 ? -1 : 0;
  const bool counter_ok =
      !options.durable ||
      (counter_extra >= counter_floor &&
       counter_extra <= tally.increments_unanswered.load() + tally.increments_refused.load());
  const bool password_logged =
      bridge.config().log_text().find(pg.password) != std::string::npos;
  // The damage is reported with exactly the damaged text's number.
  const bool damage_named =
      !damaged || bridge.config().log_text().find(
                      "acknowledged texts lost: seq " + std::to_string(damaged_text.seq) + "\n") !=
                      std::string::npos;

  const double total_seconds = std::chrono::duration<double>(Clock::now() - run_started).count();
  std::printf("\n==== gatesrv soak: %d clients, %.0f s of load, %.0f s in all ====\n",
              options.clients, load_seconds, total_seconds);
  std::printf("requests sent                 %ld (SELECT %ld, WRITE %ld: %ld while cached, %ld direct)\n",
              tally.requests.load(), tally.selects.load(), tally.writes.load(),
              tally.writes_cache_on.load(), tally.writes.load() - tally.writes_cache_on.load());
  std::printf("replies by kind               OK; %ld, NG %ld, row frames %ld, no final reply %ld, "
              "connect refused %ld, unexpected %ld\n",
              tally.ok_final.load(), tally.ng.load(), tally.row_frames.load(),
              tally.no_reply.load(), tally.connect_failed.load(), tally.strange_reply.load());
  std::printf("faults injected               %ld (bad lengths %ld, half frames %ld, client-port "
              "garbage %ld, control-port garbage %ld, stalls %ld, vanished %ld; database "
              "restarts %d, SIGTERM 1, SIGKILL %d)\n",
              tally.faults(), tally.bad_length.load(), tally.half_frame.load(),
              tally.garbage_client.load(), tally.garbage_control.load(), tally.stalled.load(),
              tally.vanished.load(), options.database_restarts ? 2 : 0, kills);
  std::printf("malformed frames answered     %ld\n", tally.bad_frame_answered.load());
  if (options.durable) {
    std::printf("second gatesrv at 30%%         exit code %d (must be non-zero)\n", second_code);
  }
  std::printf("acknowledged WRITEs           %zu (refused %zu, of those in the database %ld; "
              "no reply %zu, of those in the database %ld)\n",
              ids.acked.size(), ids.refused.size(), refused_in_db, ids.unknown.size(),
              unknown_in_db);
  std::printf("WRITEs found in the database  %ld acknowledged, %zu ids in all\n", db_rows_acked,
              in_db.size());
  std::printf("WRITEs found in .sav/.err     %ld / %ld acknowledged (%zu / %zu ids in all; "
              "%ld texts backed up at SIGTERM)\n",
              sav_acked, err_acked, in_sav.size(), in_err.size(), backed_up_texts);
  if (options.durable) {
    std::printf("counter increments            %ld acknowledged, %ld NG, %ld unanswered; "
                "counter %ld (%+ld over the acknowledged)\n",
                tally.increments_acked.load(), tally.increments_refused.load(),
                tally.increments_unanswered.load(), counter, counter_extra);
  }
  std::printf("lost                          %ld\n", lost);
  std::printf("duplicated                    %ld\n", duplicated);
  std::printf("database restart healed in    ");
  for (double s : heal_seconds) std::printf("%.1f s  ", s);
  std::printf("\n");
  std::printf("server descriptors            %d before, %d after\n", start_figures.descriptors,
              end_figures.descriptors);
  std::printf("server resident memory        %ld kB before, %ld kB after\n", start_figures.rss_kb,
              end_figures.rss_kb);
  std::printf("password in the log           %s\n", password_logged ? "YES" : "no");
  if (options.durable) {
    std::printf("damaged journal record        %s\n",
                !damaged ? "none" : damage_named ? "named alone in the log" : "NOT named alone");
  }
  for (std::int64_t id : lost_ids) std::printf("lost id %lld\n", static_cast<long long>(id));
  for (std::int64_t id : dup_ids) std::printf("duplicated id %lld\n", static_cast<long long>(id));

  if (lost != 0 || duplicated != 0) checks_ok = false;
  if (end_figures.descriptors != start_figures.descriptors) checks_ok = false;
  if (tally.bad_frame_answered != 0 || tally.strange_reply != 0) checks_ok = false;
  if (password_logged || !drained || !counter_ok || !damage_named) checks_ok = false;
  std::printf("result                        %s\n", checks_ok ? "PASS" : "FAIL");
  keep_log(bridge);
  return checks_ok ? 0 : 1;
}
