// Pooled connections through a database failover, on the shared PostgreSQL
// cluster: a session left on a node that turned read-only (SQL state 25006)
// counts as lost, in auto-commit and inside a transaction; and once one
// statement finds the pool's sessions ended by the server, the idle
// connections are opened again in the background, without each failing
// once, while a connection a caller holds is left to its holder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dblink.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/wait.h"

namespace {

constexpr const char* kDsn = "failoverpg";
constexpr int kKey = 3;

class DblinkFailover : public ::testing::Test {
 protected:
  void SetUp() override {
    ULM_REQUIRE_POSTGRES(pg_);
    odbc_.add_postgres_dsn(kDsn, pg_);
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) sub_logoff(i);
  }
  int logon() { return sub_logon_ex(kDsn, pg_.user.c_str(), pg_.password.c_str(), kKey); }
  // The first column of the first row of sql on index, as text; the
  // statement is released again.
  std::string scalar(int index, const std::string& sql) {
    std::string result = "<failed>";
    char text[128] = {};
    if (sub_SQLalloc(index, sql.c_str()) == 0 && sub_getnblock(index) == 0 &&
        sub_getdata(index, 1, 1, text, sizeof text) >= 0) {
      result = text;
    }
    sub_SQLfree(index);
    return result;
  }
  int count_with(const std::string& needle) const {
    return static_cast<int>(config_.log_lines_with(needle).size());
  }

  testsupport::ConfigEnv config_;
  testsupport::OdbcEnv odbc_;
  testsupport::PgClusterInfo pg_;
};

// A write refused because the session is read-only, as on a primary that a
// switchover turned into a replica under the connection, fails like any
// failed statement but flags the connection: its release opens a new
// session, on which the write goes through. Inside a transaction the end of
// the transaction reports an unknown outcome (-2), so that a caller does not
// take the failure for a fault of its statement.
TEST_F(DblinkFailover, ReadOnlySessionCountsAsLost) {
  // The table is this test's own: the tests of the shared cluster run at once.
  ASSERT_EQ("", testsupport::exec_sql(
                    kDsn, pg_.user, pg_.password,
                    {"DROP TABLE IF EXISTS failover_rows", "CREATE TABLE failover_rows (n int)"}));
  const int a = logon();
  ASSERT_EQ(0, a);
  int round = 0;
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "auto-commit");
    ++round;
    const std::string session = scalar(a, "SELECT pg_backend_pid()");
    ASSERT_NE("<failed>", session);
    ASSERT_EQ(0, sub_SQLalloc(a, "SET default_transaction_read_only = on"));
    sub_SQLfree(a);
    if (in_transaction) {
      ASSERT_EQ(0, sub_SQLautocommit(a, 0));
    }
    EXPECT_EQ(-1, sub_SQLalloc(a, "INSERT INTO failover_rows VALUES (1)"));
    EXPECT_EQ(round, count_with("ODBC connection 0 lost (25006)"));
    if (in_transaction) {
      EXPECT_EQ(-2, sub_SQLendtran(a, 0));
      sub_SQLautocommit(a, 1);
    }
    sub_SQLfree(a);
    EXPECT_EQ(round, count_with("ODBC connection 0 re-established")) << config_.log_text();
    EXPECT_NE(session, scalar(a, "SELECT pg_backend_pid()"));
    EXPECT_EQ("off", scalar(a, "SHOW default_transaction_read_only"));
    ASSERT_EQ(0, sub_SQLalloc(a, "INSERT INTO failover_rows VALUES (2)"));
    sub_SQLfree(a);
  }
  auto rows = testsupport::query_rows(kDsn, pg_.user, pg_.password,
                                      "SELECT n FROM failover_rows ORDER BY n");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("2", rows[0][0]);
  EXPECT_EQ("2", rows[1][0]);
}

// The server ends every session of a pool of four (as a failover does). The
// first statement that finds out fails; the two other idle connections are
// opened again in the background without a statement of theirs failing, the
// one a caller holds is not touched until its holder uses it.
TEST_F(DblinkFailover, IdlePoolHealsInTheBackgroundAfterOneFailure) {
  std::string sessions[4];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(i, logon());
    sessions[i] = scalar(i, "SELECT pg_backend_pid()");
    ASSERT_NE("<failed>", sessions[i]);
  }
  const int held = sub_getdbx_ex(1, kKey);
  ASSERT_EQ(0, held);
  ASSERT_EQ("", testsupport::exec_sql(
                    kDsn, pg_.user, pg_.password,
                    {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE pid IN (" +
                     sessions[0] + "," + sessions[1] + "," + sessions[2] + "," + sessions[3] +
                     ")"}));

  const int first = sub_getdbx_ex(1, kKey);
  ASSERT_EQ(1, first);
  EXPECT_EQ(-1, sub_SQLalloc(first, "SELECT 1"));
  sub_SQLfree(first);
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        return count_with("ODBC connection 2 re-established") == 1 &&
               count_with("ODBC connection 3 re-established") == 1;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(1, count_with("ODBC connection 1 re-established"));
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    const std::string now = scalar(i, "SELECT pg_backend_pid()");
    EXPECT_NE("<failed>", now);
    EXPECT_NE(sessions[i], now);
  }
  EXPECT_EQ(1, count_with(" lost ("));
  EXPECT_EQ(0, count_with("ODBC connection 0 re-established"));

  // The held connection finds out by itself, and is opened again at its
  // release.
  EXPECT_EQ("<failed>", scalar(held, "SELECT 1"));
  EXPECT_EQ(1, count_with("ODBC connection 0 re-established"));
  EXPECT_EQ("1", scalar(held, "SELECT 1"));
}

}  // namespace
