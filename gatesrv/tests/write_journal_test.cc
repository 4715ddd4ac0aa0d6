// The write journal on a real folder: outstanding texts across reopenings,
// torn last records, compaction that keeps the file bounded, concurrent
// appends, and the settling at open of backups and takings-in that a crash
// cut short. A journal object that is closed without its follow-up call
// stands for a process that was killed at that point.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/config_env.h"
#include "testsupport/temp_dir.h"
#include "write_journal.h"

namespace {

using gatesrv::JournalEntry;
using gatesrv::WriteJournal;

// One record in the layout the README documents, written by hand.
std::string record(char kind, const std::string& payload) {
  std::uint32_t crc = gatesrv::crc32_of(&kind, 1);
  crc = gatesrv::crc32_of(payload.data(), payload.size(), crc);
  char header[48];
  std::snprintf(header, sizeof header, "%c %zu %08" PRIx32 "\n", kind, payload.size(), crc);
  return header + payload + "\n";
}

std::vector<std::string> texts_of(const std::vector<JournalEntry>& entries) {
  std::vector<std::string> out;
  for (const JournalEntry& e : entries) out.push_back(e.text);
  return out;
}

class Journal : public ::testing::Test {
 protected:
  std::string folder() const { return dir_.path(); }
  std::string journal_path() const { return dir_.file(gatesrv::kJournalFileName); }
  // Opens a fresh journal object on the folder, as a new process would.
  std::vector<JournalEntry> reopen() {
    WriteJournal journal;
    EXPECT_TRUE(journal.open(folder()));
    return journal.outstanding();
  }

  testsupport::ConfigEnv config_;  // log of the test
  testsupport::TempDir dir_;
};

TEST_F(Journal, OutstandingTextsComeBackInOrderWithTheirIds) {
  {
    WriteJournal journal;
    ASSERT_TRUE(journal.open(folder()));
    const std::uint64_t a = journal.append("WRITE,,0,insert into t values (1)", "i.1.1");
    const std::uint64_t b = journal.append("WRITE,,0,text with\nline break", "");
    const std::uint64_t c = journal.append("WRITE,,0,update counter set n = n + 1", "i.1.3");
    ASSERT_GT(a, 0u);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    journal.complete(a);
    journal.complete(a);  // a second completion changes nothing
  }
  std::vector<JournalEntry> first = reopen();
  ASSERT_EQ(2u, first.size());
  EXPECT_EQ("WRITE,,0,text with\nline break", first[0].text);
  EXPECT_EQ("", first[0].ledger_id);
  EXPECT_EQ("WRITE,,0,update counter set n = n + 1", first[1].text);
  EXPECT_EQ("i.1.3", first[1].ledger_id);
  // Numbers keep growing after a reopening, so a completion never hits a
  // newer text.
  WriteJournal journal;
  ASSERT_TRUE(journal.open(folder()));
  EXPECT_GT(journal.append("WRITE,,0,later", ""), first[1].seq);
  journal.complete(first[0].seq);
  journal.close();
  EXPECT_EQ((std::vector<std::string>{"WRITE,,0,update counter set n = n + 1", "WRITE,,0,later"}),
            texts_of(reopen()));
  // Journal and instance files are private to the server's user.
  struct stat info {};
  ASSERT_EQ(0, ::stat(journal_path().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(Journal, TornLastRecordIsDroppedAndTheRestLoads) {
  const std::string good = record('A', "1 - -\nWRITE,,0,one") + record('A', "2 - -\nWRITE,,0,two");
  const std::string last = record('A', "3 - -\nWRITE,,0,three");
  std::string flipped = last;
  flipped[flipped.size() - 3] ^= 0x20;  // a byte of the text, checksum unchanged
  struct Case {
    const char* what;
    std::string tail;
  } cases[] = {
      {"header cut", last.substr(0, 5)},
      {"payload cut", last.substr(0, last.size() - 4)},
      {"line end missing", last.substr(0, last.size() - 1)},
      {"checksum mismatch", flipped},
      {"garbage", std::string("\x01\x02 zz\n", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testsupport::write_file(journal_path(), good + c.tail));
    const std::size_t before = config_.log_lines_with("torn record").size();
    EXPECT_EQ((std::vector<std::string>{"WRITE,,0,one", "WRITE,,0,two"}), texts_of(reopen()));
    EXPECT_EQ(before + 1, config_.log_lines_with("torn record").size());
    // The file was rewritten without the torn record: the next opening is
    // clean, and new appends are not hidden behind the torn bytes.
    WriteJournal journal;
    ASSERT_TRUE(journal.open(folder()));
    EXPECT_EQ(before + 1, config_.log_lines_with("torn record").size());
    ASSERT_GT(journal.append("WRITE,,0,after", ""), 0u);
    journal.close();
    EXPECT_EQ(3u, reopen().size());
  }
  // A whole record that follows the torn one is not trusted either.
  ASSERT_TRUE(testsupport::write_file(journal_path(), good + last.substr(0, 9) + last));
  EXPECT_EQ(2u, reopen().size());
}

TEST_F(Journal, SizeStaysBoundedOverALongRun) {
  WriteJournal journal;
  ASSERT_TRUE(journal.open(folder()));
  const std::string body(1000, 'x');
  std::vector<std::uint64_t> window;
  std::uint64_t largest = 0;
  for (int i = 0; i < 1500; ++i) {
    window.push_back(journal.append("WRITE,,0,insert into t values (" + std::to_string(i) +
                                        ", '" + body + "')",
                                    "inst.1." + std::to_string(i)));
    ASSERT_GT(window.back(), 0u);
    if (window.size() > 10) {
      journal.complete(window.front());
      window.erase(window.begin());
    }
    largest = std::max(largest, journal.file_bytes());
  }
  // 1500 texts of about 1 kB went through (1.5 MB, several compactions);
  // never more than ten were outstanding.
  EXPECT_LT(largest, 400u * 1024u);
  EXPECT_EQ(10u, journal.outstanding_count());
  journal.close();
  std::vector<JournalEntry> back = reopen();
  ASSERT_EQ(10u, back.size());
  EXPECT_EQ(window.front(), back.front().seq);
  EXPECT_EQ("inst.1.1499", back.back().ledger_id);
}

TEST_F(Journal, ConcurrentAppendsAreAllDurableAndDistinct) {
  WriteJournal journal;
  ASSERT_TRUE(journal.open(folder()));
  constexpr int kThreads = 16;
  constexpr int kEach = 100;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        got[t].push_back(journal.append("WRITE,,0," + std::to_string(t * 1000 + i), ""));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::uint64_t> all;
  for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.end(), std::unique(all.begin(), all.end()));
  EXPECT_NE(0u, all.front());
  // Without close(): what a killed process leaves behind.
  std::vector<JournalEntry> back;
  {
    WriteJournal other;
    ASSERT_TRUE(other.open(folder()));
    back = other.outstanding();
  }
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kEach), back.size());
  for (std::size_t i = 1; i < back.size(); ++i) EXPECT_LT(back[i - 1].seq, back[i].seq);
}

// Moves into backup files, cut at each point by a crash.
TEST_F(Journal, BackupMovesSettleAtOpen) {
  const std::string sav = "Q20261216120000.sav";
  const std::string earlier = "WRITE,,0,from an earlier backup\n";
  enum class Cut { kNone, kFileWhole, kFileHalf, kNoFile };
  struct Case {
    const char* what;
    Cut cut;
    bool outstanding_after;  // the two moved texts still in the journal
    std::string file_after;
  } cases[] = {
      {"move completed", Cut::kNone, false, earlier + "WRITE,,0,a\nWRITE,,0,b\n"},
      {"killed after the file was written", Cut::kFileWhole, false,
       earlier + "WRITE,,0,a\nWRITE,,0,b\n"},
      {"killed while writing the file", Cut::kFileHalf, true, earlier},
      {"killed before the file was opened", Cut::kNoFile, true, earlier},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(journal_path().c_str());
    ASSERT_TRUE(testsupport::write_file(dir_.file(sav), earlier));
    {
      WriteJournal journal;
      ASSERT_TRUE(journal.open(folder()));
      const std::uint64_t keep = journal.append("WRITE,,0,stays", "");
      const std::uint64_t a = journal.append("WRITE,,0,a", "");
      const std::uint64_t b = journal.append("WRITE,,0,b", "");
      ASSERT_GT(keep, 0u);
      long offset = -1;
      ASSERT_TRUE(journal.begin_move(sav, {a, b}, &offset));
      EXPECT_EQ(static_cast<long>(earlier.size()), offset);
      std::string moved = "WRITE,,0,a\nWRITE,,0,b\n";
      if (c.cut == Cut::kFileHalf) moved = moved.substr(0, 13);
      if (c.cut != Cut::kNoFile) {
        ASSERT_TRUE(testsupport::write_file(dir_.file(sav), earlier + moved));
      }
      if (c.cut == Cut::kNone) journal.moved({a, b});
    }
    std::vector<std::string> expected{"WRITE,,0,stays"};
    if (c.outstanding_after) {
      expected.push_back("WRITE,,0,a");
      expected.push_back("WRITE,,0,b");
    }
    EXPECT_EQ(expected, texts_of(reopen()));
    EXPECT_EQ(c.file_after, testsupport::read_file(dir_.file(sav)));
  }
}

TEST_F(Journal, TakingInABackupFileHappensOnce) {
  const std::string sav = "Q20261216110000.sav";
  ASSERT_TRUE(testsupport::write_file(dir_.file(sav), "unused\n"));
  {
    WriteJournal journal;
    ASSERT_TRUE(journal.open(folder()));
    ASSERT_GT(journal.append("WRITE,,0,first", ""), 0u);
    ASSERT_TRUE(journal.take_in(sav, {"WRITE,,0,x", "WRITE,,0,y"}, {"i.2.1", "i.2.2"}));
  }
  EXPECT_NE(0, ::access(dir_.file(sav).c_str(), F_OK));
  std::vector<JournalEntry> back = reopen();
  EXPECT_EQ((std::vector<std::string>{"WRITE,,0,first", "WRITE,,0,x", "WRITE,,0,y"}),
            texts_of(back));
  EXPECT_EQ("i.2.2", back.back().ledger_id);

  // Killed before the file was deleted: the next opening deletes it and
  // keeps the texts once.
  const std::string taken = record('A', "1 - " + sav + "\nWRITE,,0,x") + record('I', sav);
  ASSERT_TRUE(testsupport::write_file(journal_path(), taken));
  ASSERT_TRUE(testsupport::write_file(dir_.file(sav), "WRITE,,0,x\n"));
  EXPECT_EQ(std::vector<std::string>{"WRITE,,0,x"}, texts_of(reopen()));
  EXPECT_NE(0, ::access(dir_.file(sav).c_str(), F_OK));

  // Killed before the taking-in was recorded whole: the file stays and its
  // texts are not in the journal.
  ASSERT_TRUE(testsupport::write_file(journal_path(), record('A', "1 - " + sav + "\nWRITE,,0,x")));
  ASSERT_TRUE(testsupport::write_file(dir_.file(sav), "WRITE,,0,x\n"));
  EXPECT_TRUE(reopen().empty());
  EXPECT_EQ("WRITE,,0,x\n", testsupport::read_file(dir_.file(sav)));
}

}  // namespace
