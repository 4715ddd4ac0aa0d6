// dblink against a real PostgreSQL server (throwaway cluster on loopback)
// through the PostgreSQL ODBC driver: password logons, statements the driver
// answers with SQL_SUCCESS_WITH_INFO, fetch errors and lost connections told
// apart, concurrent connections.
#include <unistd.h>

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

// A notice raised by the statement makes the driver answer
// SQL_SUCCESS_WITH_INFO: the statement ran, so it is a success, in the
// table's statements and in the one-shot operations alike.
TEST_F(DblinkPostgres, SuccessWithInfoCountsAsSuccess) {
  const char* u = pg_.user.c_str();
  const char* p = pg_.password.c_str();
  const std::string table = "noted_" + std::to_string(::getpid());
  ASSERT_EQ(0, sub_insert(kPgDsn, u, p,
                          ("CREATE TABLE " + table + " (id int);"
                           "CREATE FUNCTION " + table + "_note() RETURNS trigger LANGUAGE plpgsql "
                           "AS $$BEGIN RAISE NOTICE 'row %', NEW.id; RETURN NEW; END$$;"
                           "CREATE TRIGGER note BEFORE INSERT ON " + table +
                           " FOR EACH ROW EXECUTE FUNCTION " + table + "_note()")
                              .c_str()));
  ASSERT_EQ(0, sub_logon(kPgDsn, u, p));
  ASSERT_EQ(0, sub_getdbx(1));
  EXPECT_EQ(0, sub_SQLalloc(0, ("INSERT INTO " + table + " VALUES (1)").c_str()));
  EXPECT_EQ(1, count_with("status = SQL_SUCCESS_WITH_INFO"));
  EXPECT_EQ(0, sub_SQLfree(0));
  EXPECT_EQ(0, sub_insert(kPgDsn, u, p, ("INSERT INTO " + table + " VALUES (2)").c_str()));
  // A query whose rows come with a notice.
  const std::string noted_rows = "SELECT id FROM " + table + " WHERE " + table + "_ping() ORDER BY id";
  ASSERT_EQ(0, sub_insert(kPgDsn, u, p,
                          ("CREATE FUNCTION " + table + "_ping() RETURNS boolean LANGUAGE plpgsql "
                           "AS $$BEGIN RAISE NOTICE 'ping'; RETURN true; END$$")
                              .c_str()));
  EXPECT_EQ(0, sub_select(kPgDsn, u, p, noted_rows.c_str(), 1, 1));
  EXPECT_EQ(1, count_with("Data (INT) = 1"));
  EXPECT_EQ(1, count_with("Data (INT) = 2"));
  EXPECT_EQ(0, count_with("SQLExecDirect Error "));
  // Each statement ran exactly once.
  ASSERT_EQ(0, sub_getdbx(1));
  EXPECT_EQ("2", scalar(0, "SELECT count(*) FROM " + table));
  sub_SQLfree(0);
  sub_logoff(0);
  EXPECT_EQ(0, sub_insert(kPgDsn, u, p,
                          ("DROP TABLE " + table + "; DROP FUNCTION " + table + "_note(); DROP FUNCTION " +
                           table + "_ping()")
                              .c_str()));
}

// A fetch that fails after rows (a cursor-based fetch, two rows a block)
// is told from the end of the rows; a connection the server ended is told
// from other failures.
TEST_F(DblinkPostgres, StateOfFetchErrorsAndLostConnections) {
  odbc_.add_dsn("pgcursor", "ulm_postgresql",
                {"Servername=" + pg_.host, "Port=" + std::to_string(pg_.port),
                 "Database=" + pg_.database, "SSLmode=disable", "UseDeclareFetch=1", "Fetch=2"});
  const char* u = pg_.user.c_str();
  const char* p = pg_.password.c_str();
  ASSERT_EQ(0, sub_logon("pgcursor", u, p));
  ASSERT_EQ(1, sub_logon(kPgDsn, u, p));
  ASSERT_EQ(0, sub_getdbx(1));
  ASSERT_EQ(0, sub_SQLalloc(0, "SELECT 10 / (3 - k) FROM generate_series(1, 5) k"));
  char state[6] = {};
  int rows = 0;
  while (sub_getnblock(0) == 0) ++rows;
  EXPECT_EQ(2, rows);
  EXPECT_EQ(-1, sub_getstate(0, state, sizeof state, nullptr));
  EXPECT_STREQ("22012", state);
  sub_SQLfree(0);

  // The server ends connection 0 while its holder keeps it.
  ASSERT_EQ(0, sub_getdbx(1));
  const std::string pid = scalar(0, "SELECT pg_backend_pid()");
  ASSERT_EQ(1, sub_getdbx(1));
  EXPECT_EQ("1", scalar(1, "SELECT pg_terminate_backend(" + pid + ")::int"));
  sub_SQLfree(1);
  EXPECT_EQ(-1, sub_SQLalloc(0, "SELECT 1"));
  EXPECT_EQ(-2, sub_getstate(0, state, sizeof state, nullptr));
  // The server's last words, or the driver's word for the closed link.
  EXPECT_TRUE(std::string(state) == "57P01" || std::string(state) == "08S01") << state;
  sub_SQLfree(0);  // reconnects
  ASSERT_EQ(0, sub_getdbx(1));
  EXPECT_EQ("1", scalar(0, "SELECT 1"));
  EXPECT_EQ(0, sub_getstate(0, state, sizeof state, nullptr));
  sub_SQLfree(0);
  sub_logoff(0);
  sub_logoff(1);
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
