// The write ledger in-process on real databases (SQLite and the shared
// PostgreSQL cluster through ODBC): ids unique across starts and instances,
// the text and its id committed together or not at all, the look-up that
// counts a text as done, and the pruning of old ids.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dblink.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/temp_dir.h"
#include "write_ledger.h"

namespace {

using gatesrv::ExecuteResult;

class Ledger : public ::testing::Test {
 protected:
  void TearDown() override {
    gatesrv::ledger_reset();
    for (int index : connections_) sub_logoff(index);
  }
  testsupport::ConfigEnv config_;
  testsupport::OdbcEnv odbc_;
  testsupport::TempDir savedata_;
  std::vector<int> connections_;
};

TEST_F(Ledger, IdsAreUniqueAcrossStartsAndInstances) {
  // Absent or empty: off, and not a word in the log.
  EXPECT_FALSE(gatesrv::ledger_configure(savedata_.path()));
  config_.set("WriteLedger", "");
  EXPECT_FALSE(gatesrv::ledger_configure(savedata_.path()));
  EXPECT_EQ("", gatesrv::ledger_next_id());
  EXPECT_EQ("", config_.log_text());
  for (const char* bad : {"ledger;drop table x", "1ledger", "a.b.c", "x y", "s."}) {
    SCOPED_TRACE(bad);
    config_.set("WriteLedger", bad);
    EXPECT_FALSE(gatesrv::ledger_configure(savedata_.path()));
  }
  EXPECT_EQ(5u, config_.log_lines_with("is not a plain table name, ledger off").size());

  config_.set("WriteLedger", "app.write_ledger");
  testsupport::TempDir other_instance;
  std::set<std::string> ids;
  std::set<std::string> instances;
  std::string first_instance;
  for (const std::string& folder : {savedata_.path(), savedata_.path(), other_instance.path(),
                                    savedata_.path()}) {
    ASSERT_TRUE(gatesrv::ledger_configure(folder));
    for (int i = 0; i < 3; ++i) {
      std::string id = gatesrv::ledger_next_id();
      if (first_instance.empty()) first_instance = id.substr(0, id.find('.'));
      EXPECT_TRUE(ids.insert(id).second) << id;
      instances.insert(id.substr(0, id.find('.')));
    }
  }
  EXPECT_EQ(2u, instances.size());
  EXPECT_EQ("instance=" + first_instance + "\nstarts=3\n",
            testsupport::read_file(savedata_.file(gatesrv::kLedgerInstanceFile)));
  struct stat info {};
  ASSERT_EQ(0, ::stat(savedata_.file(gatesrv::kLedgerInstanceFile).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
}

// The execution story on one database: `dsn` with tables wl_counter(n) holding
// one row 0 and wl_ledger(id, done_at).
void exactly_once_story(const std::string& dsn, const std::string& user,
                        const std::string& password, const std::string& folder,
                        testsupport::ConfigEnv& config, std::vector<int>* connections) {
  auto scalar = [&](const std::string& sql) {
    auto rows = testsupport::query_rows(dsn, user, password, sql);
    if (rows.size() == 1) return rows[0][0];
    return std::string("<").append(std::to_string(rows.size())).append(" rows>");
  };
  ASSERT_EQ("", testsupport::exec_sql(
                    dsn, user, password,
                    {"INSERT INTO wl_ledger (id, done_at) VALUES ('old.1.1', '2000-01-01 00:00:00')"}));
  config.set("WriteLedger", "wl_ledger");
  config.set("WriteLedgerDays", "7");
  ASSERT_TRUE(gatesrv::ledger_configure(folder));
  for (int i = 0; i < 2; ++i) {
    const int index = sub_logon_ex(dsn.c_str(), user.c_str(), password.c_str(), 0);
    ASSERT_GE(index, 0);
    connections->push_back(index);
  }
  const char* increment = "WRITE,,0,update wl_counter set n = n + 1";

  // Runs once with its id; the first execution of the run prunes old ids.
  const std::string id = gatesrv::ledger_next_id();
  bool maybe_ran = false;
  EXPECT_EQ(ExecuteResult::kExecuted, gatesrv::ledger_execute(increment, id, &maybe_ran));
  EXPECT_FALSE(maybe_ran);
  EXPECT_EQ("1", scalar("SELECT n FROM wl_counter"));
  EXPECT_EQ("1", scalar("SELECT count(*) FROM wl_ledger WHERE id = '" + id + "'"));
  EXPECT_EQ("0", scalar("SELECT count(*) FROM wl_ledger WHERE id = 'old.1.1'"));
  EXPECT_EQ(1u, config.log_lines_with("Ledger wl_ledger pruned of ids older than 7 days").size());

  // A retry whose earlier attempt may have committed finds the id and does
  // not run the text again.
  maybe_ran = true;
  EXPECT_EQ(ExecuteResult::kExecuted, gatesrv::ledger_execute(increment, id, &maybe_ran));
  EXPECT_EQ("1", scalar("SELECT n FROM wl_counter"));
  EXPECT_EQ(1u, config.log_lines_with("Ledger id " + id + " found").size());
  // An id not there yet: the look-up finds nothing and the text runs.
  const std::string fresh = gatesrv::ledger_next_id();
  EXPECT_EQ(ExecuteResult::kExecuted, gatesrv::ledger_execute(increment, fresh, &maybe_ran));
  EXPECT_EQ("2", scalar("SELECT n FROM wl_counter"));

  // A refused statement commits nothing, its id included.
  const std::string refused = gatesrv::ledger_next_id();
  maybe_ran = false;
  EXPECT_EQ(
      ExecuteResult::kFailed,
      gatesrv::ledger_execute("WRITE,,0,update no_such_table set n = 1", refused, &maybe_ran));
  EXPECT_EQ("0", scalar("SELECT count(*) FROM wl_ledger WHERE id = '" + refused + "'"));

  // An id the ledger refuses (already recorded): the text's own change is
  // rolled back with it, and the retry is to look the id up first.
  EXPECT_EQ(ExecuteResult::kFailedTransient, gatesrv::ledger_execute(increment, id, &maybe_ran));
  EXPECT_TRUE(maybe_ran);
  EXPECT_EQ("2", scalar("SELECT n FROM wl_counter"));

  // Every connection went back to auto-commit: a plain statement on the
  // pool is seen at once from outside.
  for (int index : *connections) {
    ASSERT_EQ(index, sub_getdbx_ex(1, 0));
  }
  for (int index : *connections) {
    ASSERT_EQ(0, sub_SQLalloc(index, "UPDATE wl_counter SET n = n + 10"));
    sub_SQLfree(index);
  }
  EXPECT_EQ("22", scalar("SELECT n FROM wl_counter"));
  EXPECT_EQ(1u, config.log_lines_with("pruned of ids").size());  // once an hour at most
}

TEST_F(Ledger, TextAndIdCommitTogetherOnSqlite) {
  odbc_.add_sqlite_dsn("ledger_db");
  ASSERT_EQ("", testsupport::exec_sql("ledger_db", "", "",
                                      {"CREATE TABLE wl_counter (n INTEGER)",
                                       "INSERT INTO wl_counter VALUES (0)",
                                       "CREATE TABLE wl_ledger (id TEXT PRIMARY KEY, done_at TIMESTAMP)"}));
  exactly_once_story("ledger_db", "", "", savedata_.path(), config_, &connections_);
}

TEST_F(Ledger, TextAndIdCommitTogetherOnPostgres) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  odbc_.add_postgres_dsn("ledger_pg", pg);
  ASSERT_EQ("", testsupport::exec_sql(
                    "ledger_pg", pg.user, pg.password,
                    {"DROP TABLE IF EXISTS wl_counter", "DROP TABLE IF EXISTS wl_ledger",
                     "CREATE TABLE wl_counter (n integer)", "INSERT INTO wl_counter VALUES (0)",
                     "CREATE TABLE wl_ledger (id text PRIMARY KEY, done_at timestamp)"}));
  exactly_once_story("ledger_pg", pg.user, pg.password, savedata_.path(), config_,
                     &connections_);
}

}  // namespace
