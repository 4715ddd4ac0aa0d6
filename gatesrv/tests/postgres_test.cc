// gatesrv against a PostgreSQL data source (the shared throwaway cluster
// behind the PostgreSQL ODBC driver): rows, failures, cached writes,
// concurrent sessions sharing the pooled connections, whole values, fetch
// errors after rows and statements answered with a notice.
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/pg_cluster.h"
#include "value_cases.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

// Each test calls prepare() before starting the bridge, so the data source is configured when
// gatesrv comes up, and calls drop() as its last step. A failed ASSERT leaves the test before
// drop(), so the table can outlive its test.
class GatesrvPostgres : public ::testing::Test {
 protected:
  // Sets up data source "pg_db" as ODBC_0 and a table of this process.
  bool prepare(testsupport::PgClusterInfo& pg) {
    bridge.odbc().add_postgres_dsn("pg_db", pg);
    bridge.set("numODBCdtsrc", "1");
    // The last field is the pool size: two connections, which the concurrency test shares among
    // twenty clients.
    bridge.set("ODBC_0", "pg_db," + pg.user + "," + pg.password + ",2");
    // The process id keeps test processes on the shared cluster apart. Tests within one process
    // get the same name, hence the DROP TABLE IF EXISTS before the CREATE.
    table = "gs_member_" + std::to_string(::getpid());
    std::string error = testsupport::exec_sql(
        "pg_db", pg.user, pg.password,
        {"DROP TABLE IF EXISTS " + table,
         "CREATE TABLE " + table + " (id INTEGER, small SMALLINT, name VARCHAR(20))",
         "INSERT INTO " + table + " VALUES (1, -1, 'alpha'), (2, NULL, NULL), (3, 7, 'gamma')"});
    // ASSERT macros need a function returning void, so the error text is reported here and the
    // caller's ASSERT_TRUE on the result ends the test.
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

  // Each type digit covers one column: 0 sends a number, 1 a text. A NULL has no mark of its own
  // in the reply: row 2 (2, NULL, NULL) arrives as "OK:2,0,", the number as 0 and the text as
  // empty.
  EXPECT_EQ((Frames{"OK:1,-1,alpha", "OK:2,0,", "OK:3,7,gamma", "OK;"}),
            bridge.request("SELECT,001,0,select id,small,name from " + table + " order by id").frames);
  // A query without rows is a success and gives the closing "OK;" alone; a query that cannot run
  // gives "NG" instead.
  EXPECT_EQ(Frames{"OK;"}, bridge.request("SELECT,01,0,select id,name from " + table + " where id < 0").frames);
  EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,0,0,select nothing from " + table).frames);
  EXPECT_TRUE(bridge.wait_log("SQL Alloc error"));

  EXPECT_EQ(Frames{"OK;"},
            bridge.request("WRITE,,0,insert into " + table + " values (4, 4, 'delta')").frames);
  // With the cache on, "OK;" only acknowledges the WRITE. The insert runs later, so the count is
  // polled until the fourth row shows.
  EXPECT_TRUE(testsupport::wait_until([&] {
    return bridge.request("SELECT,0,0,select count(*) from " + table).frames == Frames{"OK:4", "OK;"};
  }));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(1u, bridge.count_log("ODBC datasource 1 logged off"));
  EXPECT_EQ(std::string::npos, bridge.config().log_text().find(pg.password));
  drop(pg);
}

TEST_F(GatesrvPostgres, ValuesArriveWholeOrTheRowFails) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  ASSERT_TRUE(prepare(pg));
  std::vector<std::string> setup{"DROP TABLE IF EXISTS " + table + "_v",
                                 "CREATE TABLE " + table + "_v (k INTEGER, n BIGINT, d NUMERIC, t TEXT)"};
  // Keys fall into three ranges, so each query below picks its own rows: 0 to 999 for the integer
  // cases in the order of kNumCases, 1000 + length for texts, negative for decimals.
  int k = 0;
  for (const gatesrv_test::NumCase& c : gatesrv_test::kNumCases) {
    setup.push_back("INSERT INTO " + table + "_v (k, n) VALUES (" + std::to_string(k++) + ", " +
                    c.stored + ")");
  }
  std::vector<int> lengths(std::begin(gatesrv_test::kWholeTextLengths),
                           std::end(gatesrv_test::kWholeTextLengths));
  lengths.push_back(gatesrv_test::kTooLongText);
  lengths.push_back(9000);
  for (int length : lengths) {
    // repeat() makes 10000 characters and the explicit varchar cast cuts them to the wanted length
    // without an error, so a length must stay at or below 10000.
    setup.push_back("INSERT INTO " + table + "_v (k, t) VALUES (" + std::to_string(1000 + length) +
                    ", repeat('ab', 5000)::varchar(" + std::to_string(length) + "))");
  }
  setup.push_back("INSERT INTO " + table + "_v (k, d) VALUES (-4, 3.7), (-3, -3.7), (-2, 7), "
                  "(-1, 99999999999999999999)");
  ASSERT_EQ("", testsupport::exec_sql("pg_db", pg.user, pg.password, setup));
  ASSERT_TRUE(bridge.start());

  gatesrv_test::check_num_cases(
      bridge, "SELECT,0,0,select n from " + table + "_v where k between 0 and 999 order by k");
  // Fractions are cut toward zero, so 3.7 gives 3 and -3.7 gives -3. The last value exceeds 64
  // bits and fails its row: the rows already sent stand, and "NG" takes the place of "OK;".
  EXPECT_EQ((Frames{"OK:3", "OK:-3", "OK:7", "NG"}),
            bridge.request("SELECT,0,0,select d from " + table + "_v where k < 0 order by k").frames);
  EXPECT_TRUE(bridge.wait_log("NUM  : ERROR"));
  for (int length : gatesrv_test::kWholeTextLengths) {
    EXPECT_EQ((Frames{"OK:" + gatesrv_test::ab_text(length), "OK;"}),
              bridge.request("SELECT,1,0,select t from " + table + "_v where k = " +
                             std::to_string(1000 + length)).frames)
        << length;
  }
  for (int length : {gatesrv_test::kTooLongText, 9000}) {
    // The log keeps the lines of earlier rounds, so each round waits for one line more than it
    // counted beforehand.
    std::size_t before = bridge.count_log("DB read buffer overflow");
    EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,1,0,select t from " + table + "_v where k = " +
                                           std::to_string(1000 + length)).frames)
        << length;
    EXPECT_TRUE(bridge.wait_log("DB read buffer overflow", before + 1)) << length;
  }
  // The connections serve the next request.
  EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request("SELECT,0,0,select count(*) from " + table).frames);
  testsupport::exec_sql("pg_db", pg.user, pg.password, {"DROP TABLE " + table + "_v"});
  drop(pg);
}

// A query that fails on its third row while the driver fetches two rows at
// a time through a cursor: the two rows, then "NG" and an error line.
TEST_F(GatesrvPostgres, FetchErrorAfterRowsEndsWithNG) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  ASSERT_TRUE(prepare(pg));
  // Without UseDeclareFetch the driver would read the whole result while executing, and the
  // division error would come before any row was sent.
  bridge.odbc().add_dsn("pg_cursor", "ulm_postgresql",
                        {"Servername=" + pg.host, "Port=" + std::to_string(pg.port),
                         "Database=" + pg.database, "SSLmode=disable", "UseDeclareFetch=1",
                         "Fetch=2"});
  bridge.set("numODBCdtsrc", "2");
  // The third field of the requests below is 1, which selects this data source. It has a single
  // connection.
  bridge.set("ODBC_1", "pg_cursor," + pg.user + "," + pg.password + ",1");
  ASSERT_TRUE(bridge.start());
  bridge.set("log_type", "1");  // error lines only from here
  // k = 1 gives 10 / 2 = 5, k = 2 gives 10 / 1 = 10, and k = 3 divides by zero, which is state
  // 22012.
  EXPECT_EQ((Frames{"OK:5", "OK:10", "NG"}),
            bridge.request("SELECT,0,1,select 10 / (3 - k) from generate_series(1, 5) k").frames);
  EXPECT_TRUE(bridge.wait_log("SQL fetch error 22012"));
  // The same expression stopped before k = 3. With one connection in the pool, this also shows
  // that the data source still serves after the failed fetch.
  EXPECT_EQ((Frames{"OK:5", "OK:10", "OK;"}),
            bridge.request("SELECT,0,1,select 10 / (3 - k) from generate_series(1, 2) k").frames);
  drop(pg);
}

// A statement whose trigger raises a NOTICE (the driver answers
// SQL_SUCCESS_WITH_INFO) has run: "OK;" for a direct WRITE, one execution
// for a cached one, its rows for a SELECT.
TEST_F(GatesrvPostgres, StatementWithANoticeSucceedsOnce) {
  testsupport::PgClusterInfo pg;
  ULM_REQUIRE_POSTGRES(pg);
  ASSERT_TRUE(prepare(pg));
  // The BEFORE trigger has to return NEW; returning NULL would make the server skip the insert.
  ASSERT_EQ("", testsupport::exec_sql(
                    "pg_db", pg.user, pg.password,
                    {"CREATE OR REPLACE FUNCTION " + table + "_note() RETURNS trigger LANGUAGE plpgsql "
                     "AS $$BEGIN RAISE NOTICE 'row %', NEW.id; RETURN NEW; END$$",
                     "CREATE TRIGGER note BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION " +
                         table + "_note()",
                     "CREATE OR REPLACE FUNCTION " + table + "_ping() RETURNS int LANGUAGE plpgsql "
                     "AS $$BEGIN RAISE NOTICE 'ping'; RETURN 1; END$$"}));
  // The table has no unique key, so a second run of the cached insert would show as a second row
  // 11 in the SELECT below.
  bridge.set("StoreBadData", "3");  // a failed cached text would be run again
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"},
            bridge.request("WRITE,,0,insert into " + table + " values (10, 0, 'direct')").frames);
  bridge.set("WriteCashe", "1");
  EXPECT_EQ(Frames{"OK;"},
            bridge.request("WRITE,,0,insert into " + table + " values (11, 0, 'cached')").frames);
  // The log line shows that the cached text has been run, without a client socket (-1). Selecting
  // earlier could miss row 11.
  EXPECT_TRUE(bridge.wait_log("Process SQL done, because cs=-1"));
  EXPECT_EQ((Frames{"OK:10,direct", "OK:11,cached", "OK;"}),
            bridge.request("SELECT,01,0,select id, name from " + table + " where id >= 10 order by id").frames);
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request("SELECT,0,0,select " + table + "_ping()").frames);
  EXPECT_EQ(0u, bridge.count_log("SQL Alloc error"));
  EXPECT_EQ(0u, bridge.count_log("SQL process failed"));
  // The trigger depends on the first function, so the server refuses to drop it without CASCADE.
  // Dropping the table would leave both functions behind.
  testsupport::exec_sql("pg_db", pg.user, pg.password,
                        {"DROP FUNCTION " + table + "_note() CASCADE", "DROP FUNCTION " + table + "_ping()"});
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
    // The loop variable is captured by value, because it changes while the threads run.
    clients.emplace_back([&, c] {
      for (int i = 0; i < 5; ++i) {
        // Ids cycle through the three rows of prepare(): client 1 in round 4 asks for 1 + 5 % 3 =
        // 3. Neighbouring clients ask for different ids in the same round, so a reply sent to the
        // wrong client would usually not match.
        std::string id = std::to_string(1 + (c + i) % 3);
        auto frames = bridge.request("SELECT,0,0,select id from " + table + " where id = " + id).frames;
        if (frames == Frames{"OK:" + id, "OK;"}) good.fetch_add(1);
      }
    });
  }
  for (std::thread& client : clients) client.join();
  // 20 clients times 5 requests; a wrong, partial or missing reply lowers the count.
  EXPECT_EQ(100, good.load());
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  drop(pg);
}

}  // namespace
