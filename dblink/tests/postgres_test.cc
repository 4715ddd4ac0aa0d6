// dblink against a real PostgreSQL server (throwaway cluster on loopback)
// through the PostgreSQL ODBC driver: password logons, statements the driver
// answers with SQL_SUCCESS_WITH_INFO, concurrent connections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dblink.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"

namespace {

constexpr const char* kPgDsn = "pgdb";

class DblinkPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    ULM_REQUIRE_POSTGRES(pg_);
    odbc_.add_postgres_dsn(kPgDsn, pg_);
  }
  int count_with(const std::string& needle) const {
    return static_cast<int>(config_.log_lines_with(needle).size());
  }
  // The first column of the first row of sql on index, as text.
  std::string scalar(int index, const std::string& sql) {
    if (sub_SQLalloc(index, sql.c_str()) != 0 || sub_getnblock(index) != 0) return "<failed>";
    char text[256] = {};
    if (sub_getdata(index, 1, 1, text, sizeof text) < 0) return "<failed>";
    return text;
  }

  testsupport::ConfigEnv config_;
  testsupport::OdbcEnv odbc_;
  testsupport::PgClusterInfo pg_;
};

TEST_F(DblinkPostgres, LogonNeedsTheRightPasswordAndNeverLogsIt) {
  const std::string wrong = pg_.password + "-wrong";
  EXPECT_EQ(-1, sub_logon(kPgDsn, pg_.user.c_str(), wrong.c_str()));
  EXPECT_EQ(1, count_with("SQLConnect pgdb, " + pg_.user + ", ******** Error "));
  EXPECT_EQ(-1, sub_getdbx(1));

  ASSERT_EQ(0, sub_logon(kPgDsn, pg_.user.c_str(), pg_.password.c_str()));
  ASSERT_EQ(0, sub_getdbx(1));
  EXPECT_EQ(pg_.user, scalar(0, "SELECT current_user"));
  sub_SQLfree(0);

  const std::string log = config_.log_text();
  EXPECT_EQ(std::string::npos, log.find(pg_.password));
  EXPECT_EQ(std::string::npos, log.find(wrong));
  sub_logoff(0);
}

TEST_F(DblinkPostgres, SuccessWithInfoCountsAsFailure) {
  // A notice raised by the statement makes the driver answer
  // SQL_SUCCESS_WITH_INFO.
  const char* notice = "DO $$BEGIN RAISE NOTICE 'just a note'; END$$";
  ASSERT_EQ(0, sub_logon(kPgDsn, pg_.user.c_str(), pg_.password.c_str()));
  ASSERT_EQ(0, sub_getdbx(1));
  EXPECT_EQ(-1, sub_SQLalloc(0, notice));
  EXPECT_EQ(1, count_with("status = SQL_SUCCESS_WITH_INFO"));
  EXPECT_EQ(0, sub_SQLfree(0));
  EXPECT_EQ(-1, sub_select(kPgDsn, pg_.user.c_str(), pg_.password.c_str(), notice, 0));
  EXPECT_EQ(-1, sub_insert(kPgDsn, pg_.user.c_str(), pg_.password.c_str(), notice));
  EXPECT_EQ(3, count_with("SQLExecDirect Error "));
  sub_logoff(0);
}

TEST_F(DblinkPostgres, OneShotInsertAndSelectWithPassword) {
  const char* u = pg_.user.c_str();
  const char* p = pg_.password.c_str();
  ASSERT_EQ(0, sub_insert(kPgDsn, u, p, "CREATE TABLE IF NOT EXISTS shot(id int, label text)"));
  ASSERT_EQ(0, sub_insert(kPgDsn, u, p, "INSERT INTO shot VALUES (41, 'forty-one')"));
  EXPECT_EQ(0, sub_select(kPgDsn, u, p, "SELECT label, id FROM shot WHERE id = 41", 2, 0, 1));
  EXPECT_EQ(1, count_with("Data (CHR) = forty-one"));
  EXPECT_EQ(1, count_with("Data (INT) = 41"));
  EXPECT_EQ(0, sub_insert(kPgDsn, u, p, "DROP TABLE shot"));
}

TEST_F(DblinkPostgres, ConcurrentStatementsOnSeveralConnections) {
  constexpr int kConnections = 4;
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  for (int i = 0; i < kConnections; ++i) {
    ASSERT_EQ(i, sub_logon_ex(kPgDsn, pg_.user.c_str(), pg_.password.c_str(), 2));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        int index = -1;
        for (int tries = 0; tries < 200000 && index < 0; ++tries) {
          index = sub_getdbx_ex(1, 2);
          if (index < 0) std::this_thread::yield();
        }
        if (index < 0) {
          ++failures;
          return;
        }
        // Each statement's answer must be its own, and a short server-side
        // sleep keeps several statements running at the same moment.
        const int token = t * 1000 + round;
        std::string sql = "SELECT " + std::to_string(token) + ", pg_sleep(0.005)";
        int value = 0;
        if (sub_SQLalloc(index, sql.c_str()) != 0 || sub_getnblock(index) != 0 ||
            sub_getdata(index, 1, 4, &value, 4) != 4 || value != token ||
            sub_getnblock(index) != -1) {
          ++failures;
        }
        sub_SQLfree(index);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  // Every connection served requests and was released.
  for (int i = 0; i < kConnections; ++i) EXPECT_EQ(i, sub_getdbx_ex(1, 2));
  EXPECT_EQ(kThreads * kRounds, count_with("SQLExecDirect: len="));
  for (int i = 0; i < kConnections; ++i) {
    sub_SQLfree(i);
    sub_logoff(i);
  }
}

}  // namespace
