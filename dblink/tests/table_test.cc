// Connection table: logon, logoff, reservation, wait mode, overflow and
// concurrency, on the SQLite ODBC driver.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dblink.h"
#include "dblink_test_util.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace dblink_test {
namespace {

using namespace std::chrono_literals;

class DblinkTable : public SqliteTest {};

TEST_F(DblinkTable, LogonFillsLowestFreeEntryAndReusesItAfterLogoff) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(i, sub_logon(kDsn, "", ""));
  EXPECT_EQ(0, sub_logoff(3));
  EXPECT_EQ(3, sub_logon(kDsn, "", ""));
  EXPECT_EQ(5, sub_logon(kDsn, "", ""));
  // Every entry is idle: reservations hand them out lowest first.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(i, sub_getdbx(1));
}

TEST_F(DblinkTable, FullTableRefusesLogonUntilAnEntryIsLoggedOff) {
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(i, sub_logon(kMemoryDsn, "", "")) << i;
  EXPECT_EQ(-1, sub_logon(kMemoryDsn, "", ""));
  EXPECT_EQ(-1, sub_logon_ex(kMemoryDsn, "", "", 4));
  auto overflow = lines_with("ODBC login count overflow");
  ASSERT_EQ(2u, overflow.size());
  EXPECT_NE(std::string::npos, overflow[0].find("ERROR"));
  // The table is unchanged: every entry is still logged on and reservable.
  EXPECT_EQ(0, sub_getdbx(1));
  EXPECT_EQ(0, sub_SQLfree(0));
  EXPECT_EQ(0, sub_logoff(700));
  EXPECT_EQ(700, sub_logon(kMemoryDsn, "", ""));
  for (int i = 0; i < 1024; ++i) sub_logoff(i);
}

TEST_F(DblinkTable, GroupKeySurvivesLogoffAndPlainLogon) {
  ASSERT_EQ(0, sub_logon_ex(kDsn, "", "", 5));
  EXPECT_EQ(0, sub_logoff(0));
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  EXPECT_EQ(-1, sub_getdbx_ex(1, 6));
  EXPECT_EQ(0, sub_getdbx_ex(1, 5));
  // No idle entry of key 5 left: -1 without a log line.
  EXPECT_EQ(-1, sub_getdbx_ex(1, 5));
  EXPECT_EQ(0, count_with("ODBC login count overflow"));
}

TEST_F(DblinkTable, NoWaitReservationWithNothingIdleLogsAtNormalLevel) {
  EXPECT_EQ(-1, sub_getdbx(1));  // empty table
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  EXPECT_EQ(0, sub_getdbx(1));
  EXPECT_EQ(-1, sub_getdbx(1));  // the only entry is reserved
  auto lines = lines_with("ODBC login count overflow");
  ASSERT_EQ(2u, lines.size());
  for (const auto& line : lines) EXPECT_NE(std::string::npos, line.find("NORML")) << line;
}

TEST_F(DblinkTable, WaitModeWaitsOnceASecondAndReturnsTheReleasedIndex) {
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  ASSERT_EQ(1, sub_logon(kDsn, "", ""));
  ASSERT_EQ(0, sub_getdbx(1));
  ASSERT_EQ(1, sub_getdbx(1));
  std::atomic<int> got{-2};
  const auto start = std::chrono::steady_clock::now();
  std::thread waiter([&] { got = sub_getdbx(0); });
  ASSERT_TRUE(testsupport::wait_until([&] { return count_with("waiting for database fixup") >= 3; },
                                      60s));
  // Three waits mean at least two one-second sleeps in between.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(-2, got.load());
  EXPECT_EQ(0, sub_SQLfree(1));
  ASSERT_TRUE(testsupport::wait_until([&] { return got.load() != -2; }, 30s));
  waiter.join();
  EXPECT_EQ(1, got.load());
  EXPECT_EQ(-1, sub_getdbx(1));
}

TEST_F(DblinkTable, WaitForAGroupKeyEndsWhenAnEntryOfThatKeyLogsOn) {
  ASSERT_EQ(0, sub_logon_ex(kDsn, "", "", 1));
  std::atomic<int> got{-2};
  std::thread waiter([&] { got = sub_getdbx_ex(0, 7); });
  ASSERT_TRUE(testsupport::wait_until([&] { return count_with("waiting for database fixup") >= 2; },
                                      60s));
  EXPECT_EQ(-2, got.load());
  ASSERT_EQ(1, sub_logon_ex(kDsn, "", "", 7));
  ASSERT_TRUE(testsupport::wait_until([&] { return got.load() != -2; }, 30s));
  waiter.join();
  EXPECT_EQ(1, got.load());
}

TEST_F(DblinkTable, ConcurrentReservationsNeverShareAnIndex) {
  constexpr int kEntries = 6;
  constexpr int kThreads = 12;
  constexpr int kRounds = 300;
  for (int i = 0; i < kEntries; ++i) ASSERT_EQ(i, sub_logon(kDsn, "", ""));
  std::atomic<int> owner[kEntries];
  for (auto& o : owner) o = 0;
  std::atomic<int> clashes{0};
  std::atomic<int> reserved{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        int index = -1;
        for (int tries = 0; tries < 100000 && index < 0; ++tries) {
          index = sub_getdbx(1);
          if (index < 0) std::this_thread::yield();
        }
        if (index < 0 || index >= kEntries) {
          ++clashes;
          return;
        }
        if (owner[index].exchange(t) != 0) ++clashes;
        ++reserved;
        std::this_thread::yield();
        if (owner[index].exchange(0) != t) ++clashes;
        sub_SQLfree(index);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, clashes.load());
  EXPECT_EQ(kThreads * kRounds, reserved.load());
  // All released again.
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(i, sub_getdbx(1));
}

TEST_F(DblinkTable, FailedLogonLeavesTheEntryFree) {
  // An unknown data source fails in the driver manager; a PostgreSQL data
  // source on a port where nothing listens fails in the driver.
  odbc_.add_dsn("pgdown", "ulm_postgresql",
                {"Servername=127.0.0.1", "Port=" + std::to_string(testsupport::free_port()),
                 "Database=none", "SSLmode=disable"});
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  for (const char* dsn : {"nosuchdsn", "pgdown"}) {
    SCOPED_TRACE(dsn);
    EXPECT_EQ(-1, sub_logon_ex(dsn, "someone", "Secret-Pw-42", 9));
    EXPECT_EQ(-1, sub_getdbx_ex(1, 9));
    EXPECT_EQ(0, sub_getdbx(1));
    EXPECT_EQ(-1, sub_getdbx(1));  // the failed entry is never handed out
    EXPECT_EQ(0, sub_SQLfree(0));
    EXPECT_EQ(1, count_with(std::string("SQLConnect ") + dsn + ", someone, ******** Error"));
  }
  EXPECT_EQ(std::string::npos, config_.log_text().find("Secret-Pw-42"));
  EXPECT_EQ(2, count_with("status = SQL_ERROR"));
  // The claimed entry went back to free: the next logon takes it.
  EXPECT_EQ(1, sub_logon(kDsn, "", ""));
}

TEST_F(DblinkTable, LogoffIgnoresIndexesOutsideTheTableAndFreeEntries) {
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  for (int index : {-1, 1024, -100000, 5000, 7}) {
    EXPECT_EQ(0, sub_logoff(index)) << index;
    EXPECT_EQ(0, sub_vb_logoff(index)) << index;
  }
  EXPECT_EQ(0, sub_getdbx(1));  // entry 0 untouched
  EXPECT_EQ(0, sub_logoff(0));
  EXPECT_EQ(0, sub_logoff(0));  // already free
  EXPECT_EQ(-1, sub_getdbx(1));
}

TEST_F(DblinkTable, InitReturnsTheWholeTableToFree) {
  ASSERT_EQ(0, sub_logon_ex(kDsn, "", "", 3));
  ASSERT_EQ(1, sub_logon_ex(kDsn, "", "", 3));
  EXPECT_EQ(0, sub_init());
  EXPECT_EQ(-1, sub_getdbx(1));
  // Keys were cleared too: a plain logon gets key 0.
  ASSERT_EQ(0, sub_logon(kDsn, "", ""));
  EXPECT_EQ(-1, sub_getdbx_ex(1, 3));
  EXPECT_EQ(0, sub_getdbx_ex(1, 0));
}

}  // namespace
}  // namespace dblink_test
