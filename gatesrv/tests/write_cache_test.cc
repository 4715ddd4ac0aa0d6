// The write cache of a running gatesrv: "OK;" before execution, the
// StoreBadData policies, flush requests, backup at shutdown and reload at the
// next start, savedata "none", a full cache, and a reload that overflows.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using gatesrv_test::Reply;
using Frames = std::vector<std::string>;

std::string insert_later(int value) {
  return "WRITE,,0,insert into later values (" + std::to_string(value) + ")";
}

int count_rows(Bridge& bridge, const std::string& table) {
  auto rows = bridge.rows("select count(*) from " + table);
  return rows.empty() ? -1 : std::stoi(rows[0][0]);
}

std::string config_value(Bridge& bridge, const std::string& name) {
  for (const std::string& line : testsupport::read_lines(bridge.config().config_path())) {
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  }
  return "(missing)";
}

class GatesrvWriteCache : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.use_sqlite(2);
    bridge.set("WriteCashe", "1");
    bridge.sql({"CREATE TABLE t (v INTEGER)"});
  }
  Bridge bridge;
};

// "OK;" comes back although the statement cannot run yet; the failed text is
// kept (StoreBadData other than 1 and 2) and runs on its retry once it can.
TEST_F(GatesrvWriteCache, AnsweredBeforeExecutionAndRetriedAfterFailure) {
  bridge.set("StoreBadData", "3");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(7)).frames);
  EXPECT_TRUE(bridge.wait_log("Data cashed in slot 0"));
  ASSERT_TRUE(bridge.wait_log("flag=default : SQL process failed, cancel removing data from slot"));
  bridge.sql({"CREATE TABLE later (v INTEGER)"});
  // The retry comes after 30 passes of about a second each.
  EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "later") == 1; },
                                      std::chrono::seconds(90)));
  EXPECT_EQ(1u, bridge.count_log("flag=default"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_TRUE(bridge.wait_log("No data in Queue"));
}

// gsv_retry_passes sets the idle passes before a retry: with 1 a failing
// text is tried every pass or two, so four attempts come long before the
// first retry of the default (30 passes). A value that is not a whole
// number from 1 up gives an error line at the next failure.
TEST_F(GatesrvWriteCache, RetryPassesSettingSetsTheRetryDelay) {
  bridge.set("StoreBadData", "3");
  bridge.set("gsv_retry_passes", "1");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(7)).frames);
  EXPECT_TRUE(bridge.wait_log("flag=default", 4, std::chrono::seconds(40)));
  EXPECT_EQ(0u, bridge.count_log("gsv_retry_passes value"));
  // A new text runs at once, so each bad value meets a failure soon.
  int next = 100;
  for (const char* bad : {"0", "-3", "x"}) {
    bridge.set("gsv_retry_passes", bad);
    EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(next++)).frames);
    EXPECT_TRUE(bridge.wait_log(std::string("gsv_retry_passes value (") + bad +
                                ") is not a whole number from 1 to 86400; using 30"))
        << bad;
  }
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST_F(GatesrvWriteCache, StoreBadDataOneDropsTheText) {
  bridge.set("StoreBadData", "1");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(1)).frames);
  EXPECT_TRUE(bridge.wait_log("flag=1 : SQL process failed, removing data from slot"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(1u, bridge.count_log("No data in Queue"));
  EXPECT_TRUE(bridge.saved_files(".err").empty());
  EXPECT_TRUE(bridge.saved_files(".sav").empty());
}

TEST_F(GatesrvWriteCache, StoreBadDataTwoWritesTheBadDataFile) {
  bridge.set("StoreBadData", "2");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(2)).frames);
  EXPECT_TRUE(bridge.wait_log("flag=2 : SQL process failed, error log written"));
  // The error line comes before the file is written: wait for its text.
  EXPECT_TRUE(testsupport::wait_until([&] {
    auto files = bridge.saved_files(".err");
    return files.size() == 1 && testsupport::read_file(files[0]) == insert_later(2) + "\n";
  }));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(1u, bridge.count_log("No data in Queue"));
}

TEST_F(GatesrvWriteCache, FlushRequestMovesWaitingTextsToABackupFile) {
  bridge.set("StoreBadData", "3");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(1)).frames);
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(2)).frames);
  ASSERT_TRUE(bridge.wait_log("flag=default", 2));
  bridge.set("flush_queue", "1");
  EXPECT_TRUE(testsupport::wait_until([&] { return config_value(bridge, "flush_queue") == "0"; }));
  ASSERT_TRUE(testsupport::wait_until([&] {
    auto files = bridge.saved_files(".sav");
    return files.size() == 1 && testsupport::read_lines(files[0]).size() == 2;
  }));
  EXPECT_EQ((std::vector<std::string>{insert_later(1), insert_later(2)}),
            testsupport::read_lines(bridge.saved_files(".sav")[0]));
  EXPECT_EQ(2u, bridge.count_log("flush data find on slot"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// Texts still cached at shutdown go to one backup file; the next start with
// reload_queue 1 loads them into slots 0..2, deletes the file and runs them.
TEST_F(GatesrvWriteCache, ShutdownBackupIsReloadedAndRunAtTheNextStart) {
  bridge.set("StoreBadData", "3");
  ASSERT_TRUE(bridge.start());
  for (int v : {1, 2, 3}) EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(v)).frames);
  ASSERT_TRUE(bridge.wait_log("flag=default", 3));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(3u, bridge.count_log("reminding data find on slot"));
  auto files = bridge.saved_files(".sav");
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ((std::vector<std::string>{insert_later(1), insert_later(2), insert_later(3)}),
            testsupport::read_lines(files[0]));

  bridge.sql({"CREATE TABLE later (v INTEGER)"});
  bridge.set("reload_queue", "1");
  ASSERT_TRUE(bridge.start());
  for (int slot : {0, 1, 2}) {
    EXPECT_TRUE(bridge.wait_log("Free data find on slot " + std::to_string(slot) + ", data to store"));
  }
  EXPECT_TRUE(bridge.saved_files(".sav").empty());
  EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "later") == 3; }));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// savedata "none" turns storage off: the shutdown drops the cached texts
// (each still logged) and a bad-data write drops its text; no folder named
// none appears.
TEST_F(GatesrvWriteCache, SavedataNoneDropsTexts) {
  struct stat info {};
  bool none_existed = ::stat("none", &info) == 0;
  bridge.set("savedata", "none");
  bridge.set("StoreBadData", "2");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(1)).frames);
  ASSERT_TRUE(bridge.wait_log("flag=2 : SQL process failed, error log written"));
  EXPECT_TRUE(bridge.wait_log("data storage disabled"));
  bridge.set("StoreBadData", "3");
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(2)).frames);
  ASSERT_TRUE(bridge.wait_log("flag=default"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(2u, bridge.count_log("data storage disabled"));
  EXPECT_EQ(1u, bridge.count_log("reminding data find on slot 0"));
  if (!none_existed) {
    EXPECT_NE(0, ::stat("none", &info));
  }
  EXPECT_TRUE(bridge.saved_files(".sav").empty());
}

// A full cache of texts waiting for a retry: the next store flushes them to a
// backup file and takes a slot.
TEST_F(GatesrvWriteCache, FullCacheFlushesWaitingTexts) {
  bridge.set("StoreBadData", "3");
  ASSERT_TRUE(bridge.start());
  for (int v = 0; v < 1024; ++v) ASSERT_EQ(Frames{"OK;"}, bridge.request(insert_later(v)).frames) << v;
  ASSERT_TRUE(bridge.wait_log("flag=default", 1024, std::chrono::seconds(60)));
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(1024)).frames);
  EXPECT_EQ(1u, bridge.count_log("Data storage too samall. overflowed. try to flush"));
  // Only the flush line: the store succeeded after it.
  EXPECT_EQ(1u, bridge.count_log("Data storage too samall. overflowed"));
  auto files = bridge.saved_files(".sav");
  ASSERT_EQ(1u, files.size());
  // The last failure's line is written just before its slot starts counting
  // down, so that one text may not have qualified for the flush yet.
  std::size_t flushed = testsupport::read_lines(files[0]).size();
  EXPECT_TRUE(flushed == 1024u || flushed == 1023u) << flushed;
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// A full cache whose texts have not been tried yet cannot be flushed: "NG".
// The server main thread is held in the connection lookup of a group whose
// only connection a stalled client keeps busy, so nothing runs; SIGTERM then
// backs up all 1024 texts.
TEST_F(GatesrvWriteCache, FullCacheOfUntriedTextsAnswersNG) {
  bridge.set("numODBCdtsrc", "2");
  bridge.set("ODBC_1", "bridge_db,tester,secret-pw,1");
  bridge.set("gsv_reply_timeout", "0");  // the stalled client holds it for good
  ASSERT_TRUE(bridge.start());
  int holder = bridge.hold_connection(1);
  ASSERT_GE(holder, 0);
  auto to_busy_group = [](int v) { return "WRITE,,1,insert into t values (" + std::to_string(v) + ")"; };
  for (int v = 0; v < 1024; ++v) ASSERT_EQ(Frames{"OK;"}, bridge.request(to_busy_group(v)).frames) << v;
  EXPECT_EQ(Frames{"NG"}, bridge.request(to_busy_group(1024)).frames);
  EXPECT_TRUE(bridge.wait_log("Data storage too samall. overflowed. try to flush"));
  // The flush line and the final overflow line.
  EXPECT_TRUE(bridge.wait_log("Data storage too samall. overflowed", 2));
  ASSERT_TRUE(bridge.process()->signal(SIGTERM));
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_TRUE(bridge.wait_log("Signal SIGTERM Detected"));
  std::vector<std::string> lines;
  for (const std::string& file : bridge.saved_files(".sav")) {
    auto more = testsupport::read_lines(file);
    lines.insert(lines.end(), more.begin(), more.end());
  }
  EXPECT_EQ(1024u, lines.size());
  EXPECT_EQ(to_busy_group(0), lines.front());
  ::close(holder);
}

// 1030 texts in a backup file (CR LF line ends, as from the Windows system):
// the reload fills the 1024 slots and stops; the file keeps only the six
// lines not loaded, which the next start runs. Every text runs exactly once.
TEST_F(GatesrvWriteCache, ReloadThatOverflowsKeepsOnlyTheUnloadedLines) {
  std::string text;
  for (int v = 1; v <= 1030; ++v) text += "WRITE,,0,insert into t values (" + std::to_string(v) + ")\r\n";
  std::string file = bridge.savedata() + "/Q20010413101530.sav";
  ASSERT_TRUE(testsupport::write_file(file, text));
  bridge.set("reload_queue", "1");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(1u, bridge.count_log("Queue buffer overflow"));
  EXPECT_EQ(text.substr(text.find("WRITE,,0,insert into t values (1025)")),
            testsupport::read_file(file));
  ASSERT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "t") == 1024; },
                                      std::chrono::seconds(60)));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());

  ASSERT_TRUE(bridge.start());
  ASSERT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "t") == 1030; }));
  EXPECT_TRUE(bridge.saved_files(".sav").empty());
  auto rows = bridge.rows("select count(distinct v), min(v), max(v) from t");
  ASSERT_EQ(1u, rows.size());
  EXPECT_EQ((std::vector<std::string>{"1030", "1", "1030"}), rows[0]);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// Clients keep sending cached writes while the control port stops the
// server: every write answered "OK;" is in the table after the next start.
TEST_F(GatesrvWriteCache, NoAcknowledgedWriteIsLostAcrossStopAndStart) {
  bridge.set("reload_queue", "1");
  ASSERT_TRUE(bridge.start());
  std::mutex mutex;
  std::set<int> acknowledged;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < 300; ++i) {
        int v = c * 1000 + i;
        Reply reply = bridge.request("WRITE,,0,insert into t values (" + std::to_string(v) + ")");
        if (reply.frames == Frames{"OK;"}) {
          std::lock_guard<std::mutex> hold(mutex);
          acknowledged.insert(v);
        }
        if (reply.closed_early && reply.frames.empty() && answered.load() > 100) return;
        answered.fetch_add(1);
      }
    });
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return answered.load() >= 100; }));
  EXPECT_EQ("00002OK", bridge.quit());
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(0, bridge.wait_exit());
  ASSERT_GE(acknowledged.size(), 100u);

  ASSERT_TRUE(bridge.start());
  auto all_present = [&] {
    std::set<int> present;
    for (const auto& row : bridge.rows("select v from t")) present.insert(std::stoi(row[0]));
    return std::includes(present.begin(), present.end(), acknowledged.begin(), acknowledged.end());
  };
  EXPECT_TRUE(testsupport::wait_until(all_present, std::chrono::seconds(60)));
  auto duplicates = bridge.rows("select v from t group by v having count(*) > 1");
  EXPECT_TRUE(duplicates.empty());
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

}  // namespace
