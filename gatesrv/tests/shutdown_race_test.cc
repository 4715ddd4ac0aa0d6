// SIGTERM while the flush loop is executing a cached WRITE: the statement
// finishes and leaves the cache before the backup, so the backup never holds
// a text that already ran (a reload would run it a second time).
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GatesrvShutdownRace, SigtermDuringACachedExecutionBacksUpNothingThatRan) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  Bridge bridge;
  bridge.odbc().add_postgres_dsn("pg_db", pg);
  bridge.set("numODBCdtsrc", "1");
  bridge.set("ODBC_0", "pg_db," + pg.user + "," + pg.password + ",2");
  bridge.set("WriteCashe", "1");
  bridge.set("StoreBadData", "0");
  const std::string table = "gs_race_" + std::to_string(::getpid());
  ASSERT_EQ("", testsupport::exec_sql("pg_db", pg.user, pg.password,
                                      {"DROP TABLE IF EXISTS " + table,
                                       "CREATE TABLE " + table + " (id INTEGER)"}));
  ASSERT_TRUE(bridge.start());

  // A statement that takes twelve seconds (longer than the bounded logoff of a signal) on the server.
  ASSERT_EQ(std::vector<std::string>{"OK;"},
            bridge.request("WRITE,,0,insert into " + table + " select 7 from pg_sleep(12)").frames);
  ASSERT_TRUE(bridge.wait_log("Data cashe find on slot 0"));
  ASSERT_TRUE(bridge.process()->signal(SIGTERM));
  EXPECT_EQ(0, bridge.wait_exit());
  // The server goes on with a statement whose client went away: wait until
  // it is done before counting.
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        auto running = testsupport::query_rows(
            "pg_db", pg.user, pg.password,
            "SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%from pg_sleep(12)%' "
            "AND pid <> pg_backend_pid()");
        return running.size() == 1 && running[0][0] == "0";
      },
      std::chrono::seconds(60)));

  auto rows = testsupport::query_rows("pg_db", pg.user, pg.password,
                                      "SELECT count(*) FROM " + table);
  ASSERT_EQ(1u, rows.size());
  std::string saved;
  for (const std::string& path : bridge.saved_files(".sav")) saved += file_text(path);
  // It ran once, and no backup would run it again.
  EXPECT_EQ("1", rows[0][0]);
  EXPECT_EQ(std::string::npos, saved.find("from pg_sleep(12)")) << saved;
  testsupport::exec_sql("pg_db", pg.user, pg.password, {"DROP TABLE IF EXISTS " + table});
}

}  // namespace
