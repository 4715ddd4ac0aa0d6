// Cached WRITEs with the write journal and the write ledger, end to end with
// the real server on SQLite through ODBC: acknowledged texts survive kill -9
// and run exactly once after the restart, a journal with a torn last record
// loads the rest (before the backup files), a damaged record loses only
// itself, a journal of another bridge or a FIFO in its place stops the
// start, and with both settings off the files and log lines are those of a
// server without them (a final backup that fails then reports its texts as
// lost).
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "dblink.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"
#include "write_journal.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

// One record in the earlier layout (no magic word), which a journal left
// by an earlier version holds.
std::string record(char kind, const std::string& payload) {
  return gatesrv::frame_earlier_record(kind, payload);
}

class DurableWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.use_sqlite(2);
    bridge_.sql({"CREATE TABLE w (seq INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER)",
                 "CREATE TABLE counter (n INTEGER)", "INSERT INTO counter VALUES (0)",
                 "CREATE TABLE wl (id TEXT PRIMARY KEY, done_at TIMESTAMP)"});
    bridge_.set("WriteCashe", "1");
    bridge_.set("reload_queue", "1");
    bridge_.set("StoreBadData", "0");  // failed texts wait for a retry
    bridge_.set("gsv_retry_passes", "2");  // which comes after a few seconds
  }
  void TearDown() override {
    if (HasFailure() && bridge_.process() != nullptr) {
      std::printf("gatesrv standard error:\n%s\n", bridge_.process()->stderr_text().c_str());
    }
  }
  // Rows of w per id.
  std::map<int, int> ids_in_db() {
    std::map<int, int> out;
    for (const auto& row : bridge_.rows("SELECT id FROM w")) ++out[std::stoi(row[0])];
    return out;
  }
  int counter() { return std::stoi(bridge_.rows("SELECT n FROM counter")[0][0]); }
  // A write transaction of the test's own on the database: the server's
  // statements wait and fail until it ends. Returns its connection, or -1.
  int hold_database() {
    const int holder = sub_logon("bridge_db", "", "");
    if (holder < 0 || sub_SQLautocommit(holder, 0) != 0 ||
        sub_SQLalloc(holder, "UPDATE counter SET n = n") != 0) {
      return -1;
    }
    return holder;
  }
  void release_database(int holder) {
    EXPECT_EQ(0, sub_SQLendtran(holder, 0));
    sub_logoff(holder);
  }
  void kill_nine() {
    ASSERT_TRUE(bridge_.process()->signal(SIGKILL));
    EXPECT_EQ(128 + SIGKILL, bridge_.wait_exit());
  }

  Bridge bridge_;
};

// Sends keyed inserts and counter increments from several threads and
// books which were acknowledged and which got no answer.
struct Load {
  std::mutex mutex;
  std::vector<int> acked_ids, unknown_ids;
  int acked_increments = 0, unknown_increments = 0;
  std::atomic<int> acked{0};

  void run(Bridge& bridge, int threads, int first_id, int count, std::atomic<bool>& stop) {
    std::atomic<int> next{first_id};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (;;) {
          const int id = next.fetch_add(1);
          if (id >= first_id + count || stop.load()) return;
          const bool increment = id % 2 == 0;
          const std::string text = increment ? "WRITE,,0,update counter set n = n + 1"
                                             : "WRITE,,0,insert into w (id) values (" +
                                                   std::to_string(id) + ")";
          const gatesrv_test::Reply reply = bridge.request(text);
          std::lock_guard<std::mutex> hold(mutex);
          if (reply.frames == Frames{"OK;"}) {
            ++acked;
            if (increment) {
              ++acked_increments;
            } else {
              acked_ids.push_back(id);
            }
          } else if (reply.frames.empty()) {
            if (increment) {
              ++unknown_increments;
            } else {
              unknown_ids.push_back(id);
            }
          }
        }
      });
    }
    for (auto& w : workers) w.join();
  }
};

TEST_F(DurableWrites, AcknowledgedWritesRunExactlyOnceAfterKillNine) {
  bridge_.set("WriteJournal", "1");
  bridge_.set("WriteLedger", "wl");
  ASSERT_TRUE(bridge_.start());

  // 1. The database is held by a transaction of the test: the server
  // acknowledges texts it cannot run, and is killed with all of them in
  // its cache.
  const int holder = hold_database();
  ASSERT_GE(holder, 0);
  Load held;
  std::atomic<bool> stop{false};
  held.run(bridge_, 4, 1, 40, stop);
  ASSERT_EQ(40, held.acked.load());
  kill_nine();
  release_database(holder);
  EXPECT_TRUE(bridge_.saved_files(".sav").empty());

  ASSERT_TRUE(bridge_.start());
  EXPECT_EQ(1u, bridge_.count_log("open, 40 texts outstanding"));
  EXPECT_TRUE(testsupport::wait_until([&] { return counter() == 20 && ids_in_db().size() == 20; },
                                      std::chrono::seconds(90)));

  // 2. Kill -9 in the middle of a stream of texts, some of them executed,
  // some of them executed without their completion on record.
  Load busy;
  std::thread load([&] { busy.run(bridge_, 4, 1001, 100000, stop); });
  EXPECT_TRUE(testsupport::wait_until([&] { return busy.acked.load() >= 150; },
                                      std::chrono::seconds(120)));
  kill_nine();
  stop = true;
  load.join();
  ASSERT_TRUE(bridge_.start());

  std::vector<int> acked = held.acked_ids;
  acked.insert(acked.end(), busy.acked_ids.begin(), busy.acked_ids.end());
  EXPECT_TRUE(testsupport::wait_until(
      [&] {
        std::map<int, int> in_db = ids_in_db();
        return std::all_of(acked.begin(), acked.end(), [&](int id) { return in_db.count(id); });
      },
      std::chrono::seconds(120)));
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(0, bridge_.wait_exit());

  // What the journal still holds runs at the next start (looked up in the
  // ledger first); it counts as neither lost nor run.
  gatesrv::WriteJournal journal;
  ASSERT_TRUE(journal.open(bridge_.savedata()));
  std::set<int> waiting_ids;
  int waiting_increments = 0;
  for (const gatesrv::JournalEntry& entry : journal.outstanding()) {
    if (entry.text.find("update counter") != std::string::npos) {
      ++waiting_increments;
    } else {
      waiting_ids.insert(std::stoi(entry.text.substr(entry.text.rfind('(') + 1)));
    }
  }
  std::map<int, int> in_db = ids_in_db();
  for (int id : acked) {
    EXPECT_TRUE(in_db[id] == 1 || (in_db[id] == 0 && waiting_ids.count(id)))
        << "acknowledged id " << id << ": " << in_db[id] << " rows";
  }
  for (const auto& [id, rows] : in_db) EXPECT_EQ(1, rows) << "id " << id;
  const std::set<int> sent_unknown(busy.unknown_ids.begin(), busy.unknown_ids.end());
  for (const auto& [id, rows] : in_db) {
    EXPECT_TRUE(std::count(acked.begin(), acked.end(), id) == 1 || sent_unknown.count(id))
        << "id " << id << " was never acknowledged nor left without an answer";
  }
  const int acked_increments = 20 + busy.acked_increments;
  EXPECT_GE(counter() + waiting_increments, acked_increments);
  EXPECT_LE(counter(), acked_increments + busy.unknown_increments);
  EXPECT_TRUE(bridge_.saved_files(".sav").empty());
}

// The journal is in the earlier layout (as an earlier version left it): it
// is replayed and rewritten in today's.
TEST_F(DurableWrites, TornLastRecordIsDroppedAndTheRestRunsBeforeTheBackupFiles) {
  bridge_.set("WriteJournal", "1");
  const std::string third = record('A', "3 - -\nWRITE,,0,insert into w (id) values (3)");
  ASSERT_TRUE(testsupport::write_file(
      bridge_.savedata() + "/" + gatesrv::kJournalFileName,
      record('A', "1 - -\nWRITE,,0,insert into w (id) values (1)") +
          record('A', "2 - -\nWRITE,,0,insert into w (id) values (2)") +
          third.substr(0, third.size() - 6)));
  ASSERT_TRUE(testsupport::write_file(bridge_.savedata() + "/Q20261216000000.sav",
                                      "WRITE,,0,insert into w (id) values (4)\n"));
  ASSERT_TRUE(bridge_.start());
  EXPECT_TRUE(testsupport::wait_until([&] { return ids_in_db().size() == 3; },
                                      std::chrono::seconds(60)));
  // In the order accepted, the journal's texts first.
  std::vector<std::string> order;
  for (const auto& row : bridge_.rows("SELECT id FROM w ORDER BY seq")) order.push_back(row[0]);
  EXPECT_EQ((std::vector<std::string>{"1", "2", "4"}), order);
  EXPECT_EQ(1u, bridge_.count_log("torn record"));
  EXPECT_TRUE(bridge_.saved_files(".sav").empty());
  // Journal texts and the backup file's text count as reloaded.
  EXPECT_EQ(3.0, bridge_.figure("cache_reloaded_total"));
  EXPECT_EQ(0u, testsupport::read_file(bridge_.savedata() + "/" + gatesrv::kJournalFileName)
                    .find(std::string(gatesrv::kJournalMagic) + " N "));
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(0, bridge_.wait_exit());
  EXPECT_EQ(3u, ids_in_db().size());
}

// A shutdown with texts that cannot run: with the journal they stay in the
// journal (no backup file) and run at the next start, once.
TEST_F(DurableWrites, ShutdownKeepsJournaledTextsForTheNextStart) {
  bridge_.set("WriteJournal", "1");
  ASSERT_TRUE(bridge_.start());
  const int holder = hold_database();
  ASSERT_GE(holder, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Frames{"OK;"}, bridge_.request("WRITE,,0,update counter set n = n + 1").frames);
  }
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(0, bridge_.wait_exit());
  release_database(holder);
  EXPECT_TRUE(bridge_.saved_files(".sav").empty());
  ASSERT_TRUE(bridge_.start());
  EXPECT_TRUE(testsupport::wait_until([&] { return counter() == 3; }, std::chrono::seconds(60)));
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(0, bridge_.wait_exit());
  EXPECT_EQ(3, counter());
}

TEST_F(DurableWrites, BothSettingsOffKeepTheFilesAndLogLinesOfToday) {
  struct Case {
    const char* what;
    const char* journal;  // nullptr: absent
    const char* ledger;
  } cases[] = {{"absent", nullptr, nullptr}, {"zero and empty", "0", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.journal != nullptr) {
      bridge_.set("WriteJournal", c.journal);
      bridge_.set("WriteLedger", c.ledger);
    } else {
      bridge_.config().remove("WriteJournal");
      bridge_.config().remove("WriteLedger");
    }
    const std::size_t lines_before = bridge_.config().log_lines().size();
    const std::size_t done_before = bridge_.count_log("Process SQL done");
    ASSERT_TRUE(bridge_.start());
    EXPECT_EQ(Frames{"OK;"}, bridge_.request("WRITE,,0,update counter set n = n + 1").frames);
    EXPECT_TRUE(bridge_.wait_log("Process SQL done", done_before + 1));
    EXPECT_EQ("00002OK", bridge_.quit());
    EXPECT_EQ(0, bridge_.wait_exit());
    // No file of either setting, and no log line that names them.
    std::vector<std::string> files;
    for (const char* suffix : {".journal", ".instance", ".new", ".sav", ".err"}) {
      for (const std::string& f : bridge_.saved_files(suffix)) files.push_back(f);
    }
    EXPECT_TRUE(files.empty());
    const std::vector<std::string> lines = bridge_.config().log_lines();
    for (std::size_t i = lines_before; i < lines.size(); ++i) {
      EXPECT_EQ(std::string::npos, lines[i].find("journal")) << lines[i];
      EXPECT_EQ(std::string::npos, lines[i].find("Ledger")) << lines[i];
      EXPECT_EQ(std::string::npos, lines[i].find("Registry key WriteJournal")) << lines[i];
    }
  }
  EXPECT_EQ(2, counter());
}

// ---- a journal damaged, another bridge's, not a file, or without a journal ----

std::string journal_file(Bridge& bridge) {
  return bridge.savedata() + "/" + gatesrv::kJournalFileName;
}

// The damaged journals kept in the savedata folder.
std::vector<std::string> damaged_copies(Bridge& bridge) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(bridge.savedata().c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("writes.journal.damaged-", 0) == 0) {
      out.push_back(bridge.savedata() + "/" + name);
    }
  }
  ::closedir(dir);
  return out;
}

// Twenty WRITEs acknowledged while the database is held, then kill -9; one
// record damaged in the journal; every other text runs after the restart.
TEST_F(DurableWrites, ADamagedJournalRecordLosesOnlyItself) {
  bridge_.set("WriteJournal", "1");
  enum class Damage { kTextByte, kLengthDigit, kJunkAtStart };
  struct Case {
    const char* what;
    Damage damage;
  } cases[] = {
      {"a byte of record 10's text flipped", Damage::kTextByte},
      {"a length digit of record 10 changed", Damage::kLengthDigit},
      {"eight junk bytes at the start", Damage::kJunkAtStart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bridge_.sql({"DELETE FROM w"});
    ASSERT_TRUE(bridge_.start());
    const int holder = hold_database();
    ASSERT_GE(holder, 0);
    for (int id = 1; id <= 20; ++id) {
      ASSERT_EQ(Frames{"OK;"},
                bridge_.request("WRITE,,0,insert into w (id) values (" + std::to_string(id) + ")")
                    .frames);
    }
    kill_nine();
    release_database(holder);

    std::string bytes = testsupport::read_file(journal_file(bridge_));
    std::vector<gatesrv::JournalRecord> texts;
    for (const gatesrv::JournalRecord& r : gatesrv::parse_journal(bytes).records) {
      if (r.kind == 'A') texts.push_back(r);
    }
    ASSERT_EQ(20u, texts.size());
    const gatesrv::JournalRecord& tenth = texts[9];
    int lost_id = 0;
    switch (c.damage) {
      case Damage::kTextByte:
        bytes[tenth.end - 3] ^= 0x01;  // a digit of "(10)"
        lost_id = 10;
        break;
      case Damage::kLengthDigit: {
        const std::size_t digit = bytes.rfind(' ', bytes.find('\n', tenth.offset)) - 1;
        bytes[digit] = bytes[digit] == '9' ? '0' : static_cast<char>(bytes[digit] + 1);
        lost_id = 10;
        break;
      }
      case Damage::kJunkAtStart:
        bytes = "\x01junk!\x7f\n" + bytes;
        break;
    }
    ASSERT_TRUE(testsupport::write_file(journal_file(bridge_), bytes));

    ASSERT_TRUE(bridge_.start());
    EXPECT_EQ(lost_id == 0 ? 20.0 : 19.0, bridge_.figure("cache_reloaded_total"));
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return bridge_.figure("cache_slots_in_use") == 0; }, std::chrono::seconds(90)));
    std::map<int, int> expected;
    for (int id = 1; id <= 20; ++id) {
      if (id != lost_id) expected[id] = 1;
    }
    EXPECT_EQ(expected, ids_in_db());
    const std::vector<std::string> lines = bridge_.config().log_lines_with("damaged bytes");
    ASSERT_FALSE(lines.empty());
    const std::string lost =
        lost_id == 0 ? "acknowledged texts lost: none found"
                     : "acknowledged texts lost: seq " + std::to_string(tenth.seq) + "\n";
    EXPECT_NE(std::string::npos, (lines.back() + "\n").find(lost)) << lines.back();
    // The journal as it was found is kept, private, byte for byte.
    const std::vector<std::string> kept = damaged_copies(bridge_);
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(bytes, testsupport::read_file(kept[0]));
    struct stat info {};
    ASSERT_EQ(0, ::stat(kept[0].c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_EQ("00002OK", bridge_.quit());
    EXPECT_EQ(0, bridge_.wait_exit());
    ::unlink(kept[0].c_str());
  }
}

// Journals that must not be replayed stop the start and stay as they are.
TEST_F(DurableWrites, AJournalThatIsNotThisBridgesStopsTheStart) {
  const std::string text = "WRITE,,0,insert into w (id) values (1)";
  const std::string foreign =
      gatesrv::frame_record('N', 0, {"/etc/another-bridge.conf", "-", "0=bridge_db"}) +
      gatesrv::frame_record('A', 1, {"-", "-"}, &text);
  struct Case {
    const char* what;
    const char* journal_setting;
    bool fifo;
    const char* logged;
  } cases[] = {
      {"another bridge's journal", "1", false,
       "is another bridge's, not replayed: it belongs to the bridge of configuration file "
       "/etc/another-bridge.conf"},
      {"another bridge's journal, WriteJournal now 0", "0", false, "is another bridge's"},
      {"a FIFO", "1", true, "is not a regular file, not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bridge_.set("WriteJournal", c.journal_setting);
    ::unlink(journal_file(bridge_).c_str());
    if (c.fifo) {
      ASSERT_EQ(0, ::mkfifo(journal_file(bridge_).c_str(), 0600));
    } else {
      ASSERT_TRUE(testsupport::write_file(journal_file(bridge_), foreign));
    }
    const std::size_t refusals = bridge_.count_log("not started: write journal unusable");
    const std::size_t reasons = bridge_.count_log(c.logged);
    EXPECT_FALSE(bridge_.start());
    EXPECT_EQ(1, bridge_.wait_exit());
    EXPECT_EQ(refusals + 1, bridge_.count_log("not started: write journal unusable"));
    EXPECT_EQ(reasons + 1, bridge_.count_log(c.logged));
    struct stat info {};
    ASSERT_EQ(0, ::lstat(journal_file(bridge_).c_str(), &info));
    if (c.fifo) {
      EXPECT_TRUE(S_ISFIFO(info.st_mode));
    } else {
      EXPECT_EQ(foreign, testsupport::read_file(journal_file(bridge_)));
    }
  }
  EXPECT_TRUE(ids_in_db().empty());
}

// Without the journal, a final backup that fails loses the cached texts:
// each is logged as lost and the process ends with exit code 3.
TEST_F(DurableWrites, WithoutTheJournalAFailedFinalBackupReportsTheLostTexts) {
  ASSERT_TRUE(bridge_.start());
  const int holder = hold_database();
  ASSERT_GE(holder, 0);
  const std::vector<std::string> texts{"WRITE,,0,insert into w (id) values (1)",
                                       "WRITE,,0,insert into w (id) values (2) -- it's\ttwo",
                                       "WRITE,,0,update counter set n = n + 1"};
  for (const std::string& text : texts) EXPECT_EQ(Frames{"OK;"}, bridge_.request(text).frames);
  // The savedata folder became unusable: a file stands in its place.
  const std::string not_a_folder = bridge_.savedata() + "/plain-file";
  ASSERT_TRUE(testsupport::write_file(not_a_folder, ""));
  bridge_.set("savedata", not_a_folder);
  EXPECT_EQ("00002OK", bridge_.quit());
  EXPECT_EQ(3, bridge_.wait_exit());
  release_database(holder);
  EXPECT_EQ(0u, bridge_.count_log("Queue backup failed, data kept in slot"));
  const std::vector<std::string> lost = bridge_.config().log_lines_with("data lost from slot");
  ASSERT_EQ(texts.size(), lost.size());
  std::string all;
  for (const std::string& line : lost) all += line + "\n";
  EXPECT_NE(std::string::npos, all.find("= (WRITE,,0,insert into w (id) values (1))"));
  EXPECT_NE(std::string::npos, all.find("values (2) -- it's\\x09two)"));
  EXPECT_NE(std::string::npos, all.find("= (WRITE,,0,update counter set n = n + 1)"));
}

}  // namespace
