// What execute_request reports to its callers (the write cache's flush loop
// and direct requests), in this process with real ODBC drivers: kExecuted
// for a statement that ran, kFailed for one that cannot succeed,
// kFailedTransient for one that failed for a reason that may pass (lost
// connection, serialization failure, deadlock, lock not available, time-out,
// SQLite busy or locked). A direct request answers both failures with "NG".
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "dblink.h"
#include "framing/four_byte_frame.h"
#include "request_processing.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"

namespace {

using gatesrv::execute_request;
constexpr auto kExecuted = gatesrv::ExecuteResult::kExecuted;
constexpr auto kFailed = gatesrv::ExecuteResult::kFailed;
constexpr auto kFailedTransient = gatesrv::ExecuteResult::kFailedTransient;

// A request served by handle_request over a socket pair: the reply frames.
std::vector<std::string> serve(const std::string& text) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return {"<socketpair failed>"};
  std::string frame = gatesrv_test::frame_with_length(static_cast<std::int32_t>(text.size()), text);
  if (::write(pair[0], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
    return {"<write failed>"};
  }
  gatesrv::handle_request(pair[1]);
  ::close(pair[1]);
  std::vector<std::string> frames = gatesrv_test::read_reply(pair[0]).frames;
  ::close(pair[0]);
  return frames;
}

// The value of the first column of the first row, as text ("" on failure).
std::string scalar(int index, const std::string& sql) {
  char text[64] = {};
  if (sub_SQLalloc(index, sql.c_str()) != 0 || sub_getnblock(index) != 0 ||
      sub_getdata(index, 1, 1, text, sizeof text) < 0) {
    text[0] = '\0';
  }
  sub_SQLfree(index);
  return text;
}

class ExecuteResult : public ::testing::Test {
 protected:
  // unixODBC keeps the first data-source folder of the process: one for all
  // cases.
  static void SetUpTestSuite() { odbc_ = new testsupport::OdbcEnv; }
  static void TearDownTestSuite() {
    delete odbc_;
    odbc_ = nullptr;
  }
  void SetUp() override {
    config_.set("WriteCashe", "0");
    config_.set("StoreBadData", "1");
    config_.set("numODBCdtsrc", "1");
  }
  void TearDown() override {
    for (int i = 0; i < 4; ++i) sub_logoff(i);
    if (HasFailure()) {
      for (const std::string& line : config_.log_lines_with("Error")) std::printf("%s\n", line.c_str());
    }
  }
  testsupport::ConfigEnv config_;
  static testsupport::OdbcEnv* odbc_;
};

testsupport::OdbcEnv* ExecuteResult::odbc_ = nullptr;

TEST_F(ExecuteResult, PostgresStatesThatMayPassAreTransient) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  odbc_->add_postgres_dsn("pg_db", pg);
  config_.set("ODBC_0", "pg_db," + pg.user + "," + pg.password + ",1");
  ASSERT_EQ(0, sub_logon_ex("pg_db", pg.user.c_str(), pg.password.c_str(), 0));
  // Each state raised by the server itself, passed on by the driver (which
  // reports HYT00 and HYT01 under their ODBC 2 name S1T00 and S1T01).
  struct Case {
    const char* state;
    gatesrv::ExecuteResult result;
  } cases[] = {
      {"40001", kFailedTransient},
      {"40P01", kFailedTransient},
      {"55P03", kFailedTransient},
      {"08006", kFailedTransient},
      {"08P01", kFailedTransient},
      {"HYT00", kFailedTransient},
      {"HYT01", kFailedTransient},
      {"42601", kFailed},
      {"23505", kFailed},
      {"57014", kFailed},
      {"22012", kFailed},
      {"40002", kFailed},
      // A node that no longer takes writes (after a failover) counts as a
      // lost connection.
      {"25006", kFailedTransient},
  };
  for (const Case& c : cases) {
    std::string text = std::string("WRITE,,0,DO $$BEGIN RAISE EXCEPTION USING ERRCODE = '") +
                       c.state + "'; END$$";
    EXPECT_EQ(c.result, execute_request(text.c_str(), -1)) << c.state;
  }
  EXPECT_EQ(kExecuted, execute_request("WRITE,,0,select 1", -1));

  // A real lock that cannot be had, held by a second connection.
  ASSERT_EQ(1, sub_logon_ex("pg_db", pg.user.c_str(), pg.password.c_str(), 9));
  const std::string table = "gs_lock_" + std::to_string(::getpid());
  ASSERT_EQ(kExecuted,
            execute_request(("WRITE,,0,create table " + table + " (id int)").c_str(), -1));
  ASSERT_EQ(kExecuted,
            execute_request(("WRITE,,0,insert into " + table + " values (0)").c_str(), -1));
  ASSERT_EQ(1, sub_getdbx_ex(1, 9));
  ASSERT_EQ(0, sub_SQLalloc(1, ("begin; select * from " + table + " for update").c_str()));
  EXPECT_EQ(
      kFailedTransient,
      execute_request(("WRITE,,0,select * from " + table + " for update nowait").c_str(), -1));
  sub_SQLalloc(1, "commit");
  sub_SQLfree(1);

  // The bridge's connection ended by the server: the statement that finds
  // it gone is transient, and the connection is opened again for the next.
  ASSERT_EQ(0, sub_getdbx_ex(1, 0));
  const std::string pid = scalar(0, "select pg_backend_pid()");
  ASSERT_FALSE(pid.empty());
  ASSERT_EQ(1, sub_getdbx_ex(1, 9));
  EXPECT_EQ("1", scalar(1, "select pg_terminate_backend(" + pid + ")::int"));
  EXPECT_EQ(kFailedTransient,
            execute_request(("WRITE,,0,insert into " + table + " values (1)").c_str(), -1));
  EXPECT_EQ(kExecuted,
            execute_request(("WRITE,,0,insert into " + table + " values (2)").c_str(), -1));
  EXPECT_EQ(kExecuted, execute_request(("WRITE,,0,drop table " + table).c_str(), -1));

  // A direct request answers a transient failure like any other: "NG".
  EXPECT_EQ(std::vector<std::string>{"NG"},
            serve("WRITE,,0,DO $$BEGIN RAISE EXCEPTION USING ERRCODE = '40P01'; END$$"));
  EXPECT_EQ(std::vector<std::string>{"NG"},
            serve("SELECT,0,0,DO $$BEGIN RAISE EXCEPTION USING ERRCODE = '40001'; END$$"));
}

TEST_F(ExecuteResult, SqliteBusyDatabaseIsTransient) {
  // A busy time-out of 100 ms, so the locked database is reported soon.
  const std::string file = odbc_->dir() + "/busy.db";
  odbc_->add_dsn("busy_db", "ulm_sqlite3", {"Database=" + file, "Timeout=100"});
  config_.set("ODBC_0", "busy_db,,,1");
  ASSERT_EQ(0, sub_logon_ex("busy_db", "", "", 0));
  ASSERT_EQ(1, sub_logon_ex("busy_db", "", "", 9));
  ASSERT_EQ(kExecuted, execute_request("WRITE,,0,create table t (id integer)", -1));
  EXPECT_EQ(kFailed, execute_request("WRITE,,0,insert into nowhere values (1)", -1));

  // The second connection holds the write lock.
  ASSERT_EQ(1, sub_getdbx_ex(1, 9));
  ASSERT_EQ(0, sub_SQLalloc(1, "begin exclusive"));
  EXPECT_EQ(kFailedTransient, execute_request("WRITE,,0,insert into t values (1)", -1));
  EXPECT_EQ(std::vector<std::string>{"NG"}, serve("WRITE,,0,insert into t values (2)"));
  ASSERT_EQ(0, sub_SQLalloc(1, "commit"));
  sub_SQLfree(1);
  EXPECT_EQ(kExecuted, execute_request("WRITE,,0,insert into t values (3)", -1));
}

// Failures found before any statement runs are final.
TEST_F(ExecuteResult, TextsThatCanNeverRunAreFinal) {
  odbc_->add_sqlite_dsn("lite_db");
  config_.set("ODBC_0", "lite_db,,,1");
  ASSERT_EQ(0, sub_logon_ex("lite_db", "", "", 0));
  for (const char* text : {"WRITE,,", "WRITE,,x,select 1", "WRITE,,1,select 1", "WRITE,,-0,select 1"}) {
    EXPECT_EQ(kFailed, execute_request(text, -1)) << text;
  }
  EXPECT_EQ(kExecuted, execute_request("WRITE,,0,select 1", -1));
}

}  // namespace
