// gatesrv against a PostgreSQL data source (the shared throwaway cluster
// behind the PostgreSQL ODBC driver): rows, failures, cached writes and
// concurrent sessions sharing the pooled connections.
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/pg_cluster.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

class GatesrvPostgres : public ::testing::Test {
 protected:
  // Sets up data source "pg_db" as ODBC_0 and a table of this process.
  bool prepare(testsupport::PgClusterInfo& pg) {
    bridge.odbc().add_postgres_dsn("pg_db", pg);
    bridge.set("numODBCdtsrc", "1");
    bridge.set("ODBC_0", "pg_db," + pg.user + "," + pg.password + ",2");
    table = "gs_member_" + std::to_string(::getpid());
    std::string error = testsupport::exec_sql(
        "pg_db", pg.user, pg.password,
        {"DROP TABLE IF EXISTS " + table,
         "CREATE TABLE " + table + " (id INTEGER, small SMALLINT, name VARCHAR(20))",
         "INSERT INTO " + table + " VALUES (1, -1, 'alpha'), (2, NULL, NULL), (3, 7, 'gamma')"});
    EXPECT_EQ("", error);
    return error.empty();
  }
  void drop(testsupport::PgClusterInfo& pg) {
    testsupport::exec_sql("pg_db", pg.user, pg.password, {"DROP TABLE IF EXISTS " + table});
  }
  Bridge bridge;
  std::string table;
};

TEST_F(GatesrvPostgres, RowsFailuresAndCachedWrites) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  ASSERT_TRUE(prepare(pg));
  bridge.set("WriteCashe", "1");
  ASSERT_TRUE(bridge.start());

  EXPECT_EQ((Frames{"OK:1,65535,alpha", "OK:2,0,", "OK:3,7,gamma", "OK;"}),
            bridge.request("SELECT,001,0,select id,small,name from " + table + " order by id").frames);
  EXPECT_EQ(Frames{"OK;"}, bridge.request("SELECT,01,0,select id,name from " + table + " where id < 0").frames);
  EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,0,0,select nothing from " + table).frames);
  EXPECT_TRUE(bridge.wait_log("SQL Alloc error"));

  EXPECT_EQ(Frames{"OK;"},
            bridge.request("WRITE,,0,insert into " + table + " values (4, 4, 'delta')").frames);
  EXPECT_TRUE(testsupport::wait_until([&] {
    return bridge.request("SELECT,0,0,select count(*) from " + table).frames == Frames{"OK:4", "OK;"};
  }));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(1u, bridge.count_log("ODBC datasource 1 logged off"));
  EXPECT_EQ(std::string::npos, bridge.config().log_text().find(pg.password));
  drop(pg);
}

// Twenty clients at once share the two pooled connections; each gets its
// own complete reply.
TEST_F(GatesrvPostgres, ConcurrentSessionsShareThePool) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  ASSERT_TRUE(prepare(pg));
  ASSERT_TRUE(bridge.start());
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 20; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 5; ++i) {
        std::string id = std::to_string(1 + (c + i) % 3);
        auto frames = bridge.request("SELECT,0,0,select id from " + table + " where id = " + id).frames;
        if (frames == Frames{"OK:" + id, "OK;"}) good.fetch_add(1);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(100, good.load());
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  drop(pg);
}

}  // namespace
