// A cached WRITE whose COMMIT is cut by a PostgreSQL stop, with the write
// journal and the write ledger on: the text is neither lost nor run twice.
// A deferred constraint trigger makes the COMMIT wait for a row the test
// holds locked, so the stop comes while the COMMIT is in flight. The test
// stops and starts a cluster of its own, never the shared one.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "dblink.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/pg_restart.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

class DurablePg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::postgres_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    std::string error;
    ASSERT_TRUE(testsupport::start_pg_cluster(&pg_, &error)) << error;
    cluster_up_ = true;
    bridge_.odbc().add_postgres_dsn("pg_db", pg_);
    bridge_.set("numODBCdtsrc", "1");
    bridge_.set("ODBC_0", "pg_db," + pg_.user + "," + pg_.password + ",2");
    bridge_.set("WriteCashe", "1");
    bridge_.set("WriteJournal", "1");
    bridge_.set("WriteLedger", "write_ledger");
    bridge_.set("reload_queue", "1");
    bridge_.set("StoreBadData", "0");  // failed texts wait for a retry
    ASSERT_EQ("", sql({"CREATE TABLE write_ledger (id text PRIMARY KEY, done_at timestamp)",
                       "CREATE TABLE counter (n integer)", "INSERT INTO counter VALUES (0)",
                       "CREATE TABLE gate (id integer)", "INSERT INTO gate VALUES (1)",
                       // Runs inside the COMMIT of a transaction that changed counter,
                       // and waits there while the test holds the gate row.
                       "CREATE FUNCTION wait_at_gate() RETURNS trigger LANGUAGE plpgsql AS "
                       "$$BEGIN PERFORM id FROM gate FOR UPDATE; RETURN NULL; END$$",
                       "CREATE CONSTRAINT TRIGGER at_commit AFTER UPDATE ON counter "
                       "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION wait_at_gate()"}));
  }
  void TearDown() override {
    if (holder_ >= 0) sub_logoff(holder_);
    if (HasFailure() && bridge_.process() != nullptr) {
      std::printf("gatesrv standard error:\n%s\n", bridge_.process()->stderr_text().c_str());
    }
    if (cluster_up_) testsupport::stop_pg_cluster(pg_);
  }
  std::string sql(const std::vector<std::string>& statements) {
    return testsupport::exec_sql("pg_db", pg_.user, pg_.password, statements);
  }
  std::string scalar(const std::string& query) {
    auto rows = testsupport::query_rows("pg_db", pg_.user, pg_.password, query);
    return rows.size() == 1 ? rows[0][0] : "<no answer>";
  }
  // Takes the gate row in a transaction of the test's own.
  void hold_gate() {
    holder_ = sub_logon("pg_db", pg_.user.c_str(), pg_.password.c_str());
    ASSERT_GE(holder_, 0);
    ASSERT_EQ(0, sub_SQLautocommit(holder_, 0));
    ASSERT_EQ(0, sub_SQLalloc(holder_, "SELECT id FROM gate FOR UPDATE"));
  }

  // True once a COMMIT waits for a lock (the gate row), within 30 seconds.
  bool commit_in_flight() {
    return testsupport::wait_until(
        [&] {
          return scalar("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                        "AND upper(query) LIKE 'COMMIT%'") == "1";
        },
        std::chrono::seconds(30));
  }

  testsupport::PgClusterInfo pg_;
  bool cluster_up_ = false;
  int holder_ = -1;
  Bridge bridge_;
};

TEST_F(DurablePg, CommitCutByADatabaseStopRunsOnceAfterwards) {
  bridge_.set("gsv_retry_passes", "2");  // the retry comes after a few seconds
  ASSERT_TRUE(bridge_.start());
  hold_gate();
  EXPECT_EQ(Frames{"OK;"}, bridge_.request("WRITE,,0,update counter set n = n + 1").frames);
  // The server's COMMIT is in flight: it waits for the gate row.
  ASSERT_TRUE(commit_in_flight());
  ASSERT_TRUE(testsupport::stop_pg_server(pg_, "fast"));
  sub_logoff(holder_);
  holder_ = -1;
  EXPECT_TRUE(bridge_.wait_log("outcome unknown"));
  ASSERT_TRUE(testsupport::start_pg_server(pg_));

  // The retry looks the id up, finds nothing (the commit never happened)
  // and runs the text once.
  EXPECT_TRUE(testsupport::wait_until([&] { return scalar("SELECT n FROM counter") == "1"; },
                                      std::chrono::seconds(120)));
  EXPECT_EQ("1", scalar("SELECT count(*) FROM write_ledger"));
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(0, bridge_.wait_exit());
  EXPECT_EQ("1", scalar("SELECT n FROM counter"));
  EXPECT_TRUE(bridge_.saved_files(".sav").empty());
}

TEST_F(DurablePg, CommitThatHappenedBeforeAKillIsNotRunAgain) {
  ASSERT_TRUE(bridge_.start());
  hold_gate();
  EXPECT_EQ(Frames{"OK;"}, bridge_.request("WRITE,,0,update counter set n = n + 1").frames);
  ASSERT_TRUE(commit_in_flight());
  // The server dies while its COMMIT waits; the database finishes the
  // commit once the gate opens. The journal still holds the text as not
  // completed.
  ASSERT_TRUE(bridge_.process()->signal(SIGKILL));
  EXPECT_EQ(128 + SIGKILL, bridge_.wait_exit());
  EXPECT_EQ(0, sub_SQLendtran(holder_, 0));
  EXPECT_TRUE(testsupport::wait_until([&] { return scalar("SELECT n FROM counter") == "1"; },
                                      std::chrono::seconds(30)));
  // The restarted server replays the text, finds its id and counts it done.
  ASSERT_TRUE(bridge_.start());
  EXPECT_TRUE(bridge_.wait_log("found: the text ran before, counted as done"));
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(0, bridge_.wait_exit());
  EXPECT_EQ("1", scalar("SELECT n FROM counter"));
  EXPECT_EQ("1", scalar("SELECT count(*) FROM write_ledger"));
}

}  // namespace
