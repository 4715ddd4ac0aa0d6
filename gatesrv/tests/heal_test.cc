// gatesrv while its PostgreSQL server restarts: requests succeed again within
// seconds without touching the bridge, and a cached WRITE that failed during
// the outage runs exactly once afterwards. The test stops and starts a
// cluster of its own, never the shared one.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/pg_restart.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

class GatesrvHeal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::postgres_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    std::string error;
    ASSERT_TRUE(testsupport::start_pg_cluster(&pg_, &error)) << error;
    cluster_up_ = true;
    bridge_.odbc().add_postgres_dsn("pg_db", pg_);
    bridge_.set("numODBCdtsrc", "1");
    bridge_.set("ODBC_0", "pg_db," + pg_.user + "," + pg_.password + ",2");
    bridge_.set("StoreBadData", "0");  // failed cached texts wait for a retry
    ASSERT_EQ("", testsupport::exec_sql("pg_db", pg_.user, pg_.password,
                                        {"CREATE TABLE heal_t (id INTEGER)"}));
  }
  void TearDown() override {
    if (HasFailure() && bridge_.process() != nullptr) {
      std::printf("gatesrv standard error:\n%s\n", bridge_.process()->stderr_text().c_str());
    }
    if (cluster_up_) testsupport::stop_pg_cluster(pg_);
  }
  // Rows of heal_t with the id, counted by the test's own connection.
  std::string rows_with(int id) {
    auto rows = testsupport::query_rows("pg_db", pg_.user, pg_.password,
                                        "SELECT count(*) FROM heal_t WHERE id = " +
                                            std::to_string(id));
    return rows.size() == 1 ? rows[0][0] : "<query failed>";
  }
  Frames select_count(int id) {
    return bridge_.request("SELECT,1,0,select count(*) from heal_t where id = " +
                           std::to_string(id))
        .frames;
  }

  testsupport::PgClusterInfo pg_;
  bool cluster_up_ = false;
  Bridge bridge_;
};

TEST_F(GatesrvHeal, DatabaseRestartHealsWithoutTouchingTheBridge) {
  bridge_.set("WriteCashe", "1");
  bridge_.set("gsv_retry_passes", "2");  // retries come every few seconds
  // Lost connections are not handed out while the database is away: the
  // direct WRITE of the outage gives up after this wait.
  bridge_.set("gsv_pool_wait", "5");
  ASSERT_TRUE(bridge_.start());
  ASSERT_EQ((Frames{"OK:0", "OK;"}), select_count(1));

  ASSERT_TRUE(testsupport::stop_pg_server(pg_));
  // Cached at once; its first execution fails on the lost connection, a cause
  // that passes, so it waits for a retry whatever StoreBadData says.
  EXPECT_EQ(Frames{"OK;"}, bridge_.request("WRITE,,0,insert into heal_t values (1)").frames);
  EXPECT_TRUE(bridge_.wait_log("failed for a passing cause, data kept in slot"));
  // A direct WRITE during the outage is refused and never retried.
  bridge_.set("WriteCashe", "0");
  EXPECT_EQ(Frames{"NG"}, bridge_.request("WRITE,,0,insert into heal_t values (2)").frames);

  ASSERT_TRUE(testsupport::start_pg_server(pg_));
  // Each pooled connection fails at most one request, then serves again.
  int refused = 0;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        if (select_count(3) == Frames{"OK:0", "OK;"}) return true;
        ++refused;
        return false;
      },
      std::chrono::seconds(20)));
  EXPECT_LE(refused, 2);
  EXPECT_EQ(Frames{"OK;"}, bridge_.request("WRITE,,0,insert into heal_t values (3)").frames);
  EXPECT_EQ("1", rows_with(3));

  // The cached WRITE runs on its own once its retry is due, and only once.
  EXPECT_TRUE(testsupport::wait_until([&] { return rows_with(1) == "1"; },
                                      std::chrono::seconds(60)));
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(0, bridge_.wait_exit());
  EXPECT_EQ("1", rows_with(1));
  EXPECT_EQ("0", rows_with(2));
  EXPECT_TRUE(bridge_.saved_files(".sav").empty());
  EXPECT_GE(bridge_.count_log("re-established"), 1u);
  EXPECT_EQ(std::string::npos, bridge_.config().log_text().find(pg_.password));
}

}  // namespace
