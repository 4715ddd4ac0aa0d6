// Healing of pooled connections when the PostgreSQL server restarts under
// them: a cluster of this test's own is stopped and started again on the
// same port while dblink holds logged-on connections.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dblink.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/pg_restart.h"
#include "testsupport/wait.h"

namespace {

constexpr const char* kDsn = "healdb";
constexpr int kKey = 7;

class DblinkHeal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testsupport::postgres_bin_dir().empty()) return;
    cluster_ = new testsupport::PgClusterInfo;
    if (!testsupport::start_pg_cluster(cluster_, &error_)) {
      delete cluster_;
      cluster_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (cluster_ != nullptr) testsupport::stop_pg_cluster(*cluster_);
    delete cluster_;
    cluster_ = nullptr;
  }
  void SetUp() override {
    if (testsupport::postgres_bin_dir().empty()) GTEST_SKIP() << "PostgreSQL is not installed";
    ASSERT_NE(nullptr, cluster_) << error_;
    odbc_.add_postgres_dsn(kDsn, *cluster_);
  }
  void TearDown() override {
    if (cluster_ != nullptr) testsupport::start_pg_server(*cluster_);  // no-op when up
    for (int i = 0; i < 4; ++i) sub_logoff(i);
  }
  int logon() {
    return sub_logon_ex(kDsn, cluster_->user.c_str(), cluster_->password.c_str(), kKey);
  }
  // Reserves a connection of the key, runs sql and returns its first column
  // as text; "<no connection>" or "<failed>" otherwise. The connection is
  // released again.
  std::string run(const std::string& sql, int* used = nullptr) {
    int index = sub_getdbx_ex(1, kKey);
    if (used != nullptr) *used = index;
    if (index < 0) return "<no connection>";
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

  static testsupport::PgClusterInfo* cluster_;
  static std::string error_;
  testsupport::ConfigEnv config_;
  testsupport::OdbcEnv odbc_;
};

testsupport::PgClusterInfo* DblinkHeal::cluster_ = nullptr;
std::string DblinkHeal::error_;

// After a restart the first statement on a stale connection fails (and is
// not repeated); the connection is opened again when it is released, and
// its idle siblings in the background, so the next requests succeed on new
// server processes. Both a clean ("fast") and an abrupt ("immediate", as
// after a crash) stop of the server.
TEST_F(DblinkHeal, RestartFailsOneStatementThenThePoolHeals) {
  ASSERT_EQ(0, logon());
  ASSERT_EQ(1, logon());
  int round = 0;
  for (const char* mode : {"fast", "immediate"}) {
    SCOPED_TRACE(mode);
    ++round;
    const std::string n = std::to_string(round);
    ASSERT_EQ("1", run("SELECT 1"));
    int first = -1;
    const std::string pid_before = run("SELECT pg_backend_pid()", &first);
    ASSERT_EQ(0, first);

    ASSERT_TRUE(testsupport::stop_pg_server(*cluster_, mode));
    ASSERT_TRUE(testsupport::start_pg_server(*cluster_));

    EXPECT_EQ("<failed>", run("SELECT 2"));
    EXPECT_EQ(round, count_with("ODBC connection 0 lost"));
    EXPECT_EQ(round, count_with("ODBC connection 0 re-established"));
    int used = -1;
    const std::string pid_after = run("SELECT pg_backend_pid()", &used);
    EXPECT_EQ(0, used);
    EXPECT_NE("<failed>", pid_after);
    EXPECT_NE(pid_before, pid_after);

    // Connection 1, idle meanwhile, is connected again in the background
    // without a statement of its own failing first.
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return count_with("ODBC connection 1 re-established") == round; },
        std::chrono::seconds(30)));
    int a = sub_getdbx_ex(1, kKey);
    ASSERT_EQ(0, a);
    EXPECT_EQ("3", run("SELECT 3"));
    EXPECT_EQ(0, count_with("ODBC connection 1 lost"));
    sub_SQLfree(a);
  }
  EXPECT_EQ(std::string::npos, config_.log_text().find(cluster_->password));
}

// While the server is down a lost connection is never handed out; once the
// server is back the next reservation reconnects it.
TEST_F(DblinkHeal, DeadConnectionIsNotHandedOutUntilTheServerIsBack) {
  ASSERT_EQ(0, logon());
  ASSERT_EQ("1", run("SELECT 1"));
  ASSERT_TRUE(testsupport::stop_pg_server(*cluster_));

  EXPECT_EQ("<failed>", run("SELECT 2"));
  EXPECT_EQ(1, count_with("ODBC connection 0 lost"));
  EXPECT_GE(count_with("ODBC connection 0 reconnect failed"), 1);
  // Reservations keep trying to reconnect (spaced out) and never hand the
  // dead entry out meanwhile.
  int handed_out = 0;
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        int index = sub_getdbx_ex(1, kKey);
        if (index >= 0) {
          ++handed_out;
          sub_SQLfree(index);
        }
        return count_with("ODBC connection 0 reconnect failed") >= 3;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(0, handed_out);

  ASSERT_TRUE(testsupport::start_pg_server(*cluster_));
  std::string answer;
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return (answer = run("SELECT 5")) == "5"; }, std::chrono::seconds(30)))
      << answer;
  EXPECT_EQ(1, count_with("ODBC connection 0 re-established"));
  EXPECT_EQ(std::string::npos, config_.log_text().find(cluster_->password));
}

// Statement errors that leave the connection alive do not reconnect.
TEST_F(DblinkHeal, OrdinaryErrorsKeepTheConnection) {
  ASSERT_EQ(0, logon());
  const std::string pid = run("SELECT pg_backend_pid()");
  EXPECT_EQ("<failed>", run("SELECT no_such_column"));
  EXPECT_EQ("<failed>", run("SELECT 1/0"));
  EXPECT_EQ(pid, run("SELECT pg_backend_pid()"));
  EXPECT_EQ(0, count_with("lost"));
}

// A backend killed by the server (as at an administrator's request) is a
// lost connection as well.
TEST_F(DblinkHeal, KilledBackendHeals) {
  ASSERT_EQ(0, logon());
  ASSERT_EQ(1, logon());
  // Hold entry 0 so that run() uses entry 1, then kill entry 1's backend
  // from entry 0.
  int a = sub_getdbx_ex(1, kKey);
  ASSERT_EQ(0, a);
  const std::string victim = run("SELECT pg_backend_pid()");
  const std::string kill = "SELECT pg_terminate_backend(" + victim + ")";
  ASSERT_EQ(0, sub_SQLalloc(a, kill.c_str()));
  ASSERT_EQ(0, sub_getnblock(a));
  sub_SQLfree(a);
  a = sub_getdbx_ex(1, kKey);
  ASSERT_EQ(0, a);
  EXPECT_EQ("<failed>", run("SELECT 6"));
  EXPECT_EQ(1, count_with("ODBC connection 1 lost"));
  EXPECT_EQ("7", run("SELECT 7"));
  EXPECT_NE(victim, run("SELECT pg_backend_pid()"));
  sub_SQLfree(a);
}

}  // namespace
