// Transactions through dblink on real drivers: a rolled-back transaction
// leaves nothing, a committed one everything, auto-commit comes back, and a
// connection that breaks before the commit's answer reports an unknown
// outcome (-2) and is healed before its next use.
#include <gtest/gtest.h>

#include <string>

#include "dblink.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"

namespace {

// The first column of the first row of sql on index, as text.
std::string scalar(int index, const std::string& sql) {
  if (sub_SQLalloc(index, sql.c_str()) != 0 || sub_getnblock(index) != 0) return "<failed>";
  char text[256] = {};
  if (sub_getdata(index, 1, 1, text, sizeof text) < 0) return "<failed>";
  return text;
}

struct Db {
  std::string dsn, user, password;
  std::string table = "tx";  // has one column n
};

// Runs the same transaction story on a data source with table db.table.
void rollback_commit_and_autocommit(const Db& db) {
  const int a = sub_logon(db.dsn.c_str(), db.user.c_str(), db.password.c_str());
  const int b = sub_logon(db.dsn.c_str(), db.user.c_str(), db.password.c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  auto count = [&](int index) {
    std::string n = scalar(index, "SELECT count(*) FROM " + db.table);
    sub_SQLfree(index);
    return n;
  };

  struct Case {
    int commit;
    const char* after;
  } cases[] = {{0, "0"}, {1, "2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commit);
    ASSERT_EQ(0, sub_SQLautocommit(a, 0));
    ASSERT_EQ(0, sub_SQLalloc(a, ("INSERT INTO " + db.table + " VALUES (1)").c_str()));
    ASSERT_EQ(0, sub_SQLalloc(a, ("INSERT INTO " + db.table + " VALUES (2)").c_str()));
    // Inside the transaction the rows exist; another connection sees none.
    EXPECT_EQ("2", scalar(a, "SELECT count(*) FROM " + db.table));
    EXPECT_EQ("0", count(b));
    EXPECT_EQ(0, sub_SQLendtran(a, c.commit));
    EXPECT_EQ(0, sub_SQLautocommit(a, 1));
    sub_SQLfree(a);
    EXPECT_EQ(c.after, count(b));
  }
  // Auto-commit again: a statement on its own is seen by the other
  // connection at once.
  ASSERT_EQ(0, sub_SQLalloc(a, ("INSERT INTO " + db.table + " VALUES (3)").c_str()));
  sub_SQLfree(a);
  EXPECT_EQ("3", count(b));

  EXPECT_EQ(-1, sub_SQLautocommit(-1, 0));
  EXPECT_EQ(-1, sub_SQLendtran(1024, 1));
  EXPECT_EQ(-1, sub_SQLendtran(1000, 1));  // not logged on
  sub_logoff(a);
  sub_logoff(b);
}

TEST(DblinkTransaction, SqliteRollbackCommitAndAutocommit) {
  testsupport::ConfigEnv config;
  testsupport::OdbcEnv odbc;
  odbc.add_sqlite_dsn("txdb");
  ASSERT_EQ("", testsupport::exec_sql("txdb", "", "", {"CREATE TABLE tx (n INTEGER)"}));
  rollback_commit_and_autocommit(Db{"txdb", "", ""});
}

class DblinkTransactionPg : public ::testing::Test {
 protected:
  void SetUp() override {
    ULM_REQUIRE_POSTGRES(pg_);
    odbc_.add_postgres_dsn("txpg", pg_);
    // Each test has a table of its own: the tests of the shared cluster run
    // at once.
    table_ = std::string("tx_") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ("", testsupport::exec_sql("txpg", pg_.user, pg_.password,
                                        {"DROP TABLE IF EXISTS " + table_,
                                         "CREATE TABLE " + table_ + " (n INTEGER)"}));
  }
  std::string table_;
  testsupport::ConfigEnv config_;
  testsupport::OdbcEnv odbc_;
  testsupport::PgClusterInfo pg_;
};

TEST_F(DblinkTransactionPg, RollbackCommitAndAutocommit) {
  rollback_commit_and_autocommit(Db{"txpg", pg_.user, pg_.password, table_});
}

TEST_F(DblinkTransactionPg, CommitOnABrokenConnectionHasAnUnknownOutcome) {
  const int a = sub_logon("txpg", pg_.user.c_str(), pg_.password.c_str());
  ASSERT_GE(a, 0);
  const std::string backend = scalar(a, "SELECT pg_backend_pid()");
  sub_SQLfree(a);
  ASSERT_EQ(0, sub_SQLautocommit(a, 0));
  ASSERT_EQ(0, sub_SQLalloc(a, ("INSERT INTO " + table_ + " VALUES (7)").c_str()));
  // The server ends this session while its transaction waits for the commit.
  ASSERT_EQ("", testsupport::exec_sql("txpg", pg_.user, pg_.password,
                                      {"SELECT pg_terminate_backend(" + backend + ")"}));
  EXPECT_EQ(-2, sub_SQLendtran(a, 1));
  EXPECT_EQ(1u, config_.log_lines_with("SQLEndTran Error").size());
  // The release heals the entry: the next holder finds a live connection in
  // auto-commit mode.
  sub_SQLfree(a);
  EXPECT_EQ(a, sub_getdbx(1));
  ASSERT_EQ(0, sub_SQLalloc(a, ("INSERT INTO " + table_ + " VALUES (8)").c_str()));
  sub_SQLfree(a);
  auto rows = testsupport::query_rows("txpg", pg_.user, pg_.password,
                                      "SELECT n FROM " + table_ + " ORDER BY n");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ("8", rows[0][0]);
  sub_logoff(a);
}

}  // namespace
