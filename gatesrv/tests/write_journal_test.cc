// The write journal on a real folder: outstanding texts across reopenings,
// torn last records, damaged records with whole ones after them, journals
// that must not be used (illegible, another bridge's, not a regular file),
// journals of the earlier layout, compaction that keeps the file bounded,
// concurrent appends, and the settling at open of backups and takings-in
// that a crash cut short. A journal object that is closed without its
// follow-up call stands for a process that was killed at that point.
#include <dirent.h>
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

// One record in the earlier layout (no magic word), which a journal left by
// an earlier version holds.
std::string record(char kind, const std::string& payload) {
  return gatesrv::frame_earlier_record(kind, payload);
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
  // A whole record after the broken bytes shows they are damage, not a torn
  // tail: reading goes on with it.
  ASSERT_TRUE(testsupport::write_file(journal_path(), good + last.substr(0, 9) + last));
  EXPECT_EQ(3u, reopen().size());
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

// ---- damage, illegible and foreign journals, the earlier layout ----

// The files of the folder whose names start with `prefix`.
std::vector<std::string> files_starting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) out.push_back(entry->d_name);
  }
  ::closedir(dir);
  return out;
}

std::string text_of(int i) { return "WRITE,,0,insert into w values (" + std::to_string(i) + ")"; }

// The byte range of the A record of `seq` in journal bytes.
gatesrv::JournalRecord a_record(const std::string& bytes, std::uint64_t seq) {
  for (const gatesrv::JournalRecord& r : gatesrv::parse_journal(bytes).records) {
    if (r.kind == 'A' && r.seq == seq) return r;
  }
  ADD_FAILURE() << "no A record " << seq;
  return {};
}

TEST_F(Journal, DamagedRecordsAreSkippedAndEveryWholeRecordAfterThemComesBack) {
  // Twenty acknowledged texts of which 8 and 9 completed, the journal
  // rewritten at a reopening, two more texts, as a killed process leaves
  // them.
  {
    WriteJournal journal;
    ASSERT_TRUE(journal.open(folder()));
    for (int i = 1; i <= 20; ++i) {
      ASSERT_EQ(static_cast<std::uint64_t>(i), journal.append(text_of(i), ""));
    }
    journal.complete(8);
    journal.complete(9);
  }
  {
    WriteJournal journal;
    ASSERT_TRUE(journal.open(folder()));
    ASSERT_EQ(21u, journal.append(text_of(21), ""));
    ASSERT_EQ(22u, journal.append(text_of(22), ""));
  }
  const std::string written = testsupport::read_file(journal_path());
  const gatesrv::JournalRecord tenth = a_record(written, 10);
  const std::size_t tenth_header_end = written.find('\n', tenth.offset);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> lost;
    const char* logged;  // in the damage line
  } cases[] = {
      {"a byte of record 10's text flipped",
       [&] {
         std::string b = written;
         b[tenth.end - 3] ^= 0x01;
         return b;
       }(),
       {10}, "between seq 7 and seq 11, its header names seq 10; acknowledged texts lost: seq 10"},
      {"a length digit of record 10 changed",
       [&] {
         std::string b = written;
         // "GJR1 A 10 <length> <crc>": the length's last digit.
         const std::size_t digit = b.rfind(' ', tenth_header_end) - 1;
         b[digit] = b[digit] == '9' ? '0' : static_cast<char>(b[digit] + 1);
         return b;
       }(),
       {10}, "acknowledged texts lost: seq 10"},
      {"eight junk bytes at the start", "\x01junk!\x7f\n" + written, {},
       "acknowledged texts lost: none found"},
      {"records 5 to 7 overwritten with zeros",
       [&] {
         std::string b = written;
         const std::size_t from = a_record(written, 5).offset;
         const std::size_t to = a_record(written, 7).end;
         std::fill(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to), '\0');
         return b;
       }(),
       {5, 6, 7}, "between seq 4 and seq 10; acknowledged texts lost: seq 5-7"},
      {"record 22 cut, a byte of record 21 flipped",
       [&] {
         std::string b = written.substr(0, written.size() - 5);
         b[a_record(written, 21).end - 3] ^= 0x01;
         return b;
       }(),
       {21, 22}, nullptr},
      {"the identity record damaged",
       [&] {
         std::string b = written;
         b[2] = 'X';
         return b;
       }(),
       {}, "acknowledged texts lost: none found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : files_starting(folder(), "writes.journal.damaged-")) {
      ::unlink(dir_.file(f).c_str());
    }
    ASSERT_TRUE(testsupport::write_file(journal_path(), c.bytes));
    const std::size_t damage_lines = config_.log_lines_with("damaged bytes").size();
    std::vector<std::string> expected;
    for (int i = 1; i <= 22; ++i) {
      if (i != 8 && i != 9 && std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) {
        expected.push_back(text_of(i));
      }
    }
    const std::size_t torn_lines = config_.log_lines_with("torn record").size();
    EXPECT_EQ(expected, texts_of(reopen()));
    if (c.logged == nullptr) {
      // Nothing whole after the damage: a torn tail, dropped, no copy kept.
      EXPECT_EQ(damage_lines, config_.log_lines_with("damaged bytes").size());
      EXPECT_EQ(torn_lines + 1, config_.log_lines_with("torn record").size());
      EXPECT_TRUE(files_starting(folder(), "writes.journal.damaged-").empty());
      continue;
    }
    const std::vector<std::string> lines = config_.log_lines_with("damaged bytes");
    ASSERT_EQ(damage_lines + 1, lines.size());
    EXPECT_NE(std::string::npos, lines.back().find(c.logged)) << lines.back();
    // The file as it was read is kept beside the rewritten journal.
    const std::vector<std::string> kept = files_starting(folder(), "writes.journal.damaged-");
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(c.bytes, testsupport::read_file(dir_.file(kept[0])));
    struct stat info {};
    ASSERT_EQ(0, ::stat(dir_.file(kept[0]).c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    // The rewritten journal is whole: the next opening reports nothing.
    EXPECT_EQ(expected, texts_of(reopen()));
    EXPECT_EQ(damage_lines + 1, config_.log_lines_with("damaged bytes").size());
  }
}

TEST_F(Journal, AJournalThatMustNotBeUsedIsRefusedAndLeftAlone) {
  const gatesrv::JournalIdentity ours{"/etc/bridge-a.conf", {{0, "db_a"}, {1, "db_b"}}};
  {
    WriteJournal journal;
    ASSERT_TRUE(journal.open(folder(), ours));
    ASSERT_GT(journal.append(text_of(1), ""), 0u);
    ASSERT_GT(journal.append("WRITE,,0,text with\nline break and \\ backslash", ""), 0u);
  }
  const std::string whole = testsupport::read_file(journal_path());
  auto with_group = [&](int group, const char* source) {
    gatesrv::JournalIdentity other = ours;
    if (source == nullptr) {
      other.data_sources.erase(group);
    } else {
      other.data_sources[group] = source;
    }
    return other;
  };
  struct Case {
    const char* what;
    std::string bytes;
    gatesrv::JournalIdentity identity;
    bool refused;
    const char* logged;
  } cases[] = {
      {"this bridge", whole, ours, false, nullptr},
      {"another configuration file", whole, {"/etc/bridge-b.conf", ours.data_sources}, true,
       "configuration file /etc/bridge-a.conf, this one's is /etc/bridge-b.conf"},
      {"group 0 with outstanding texts names another data source", whole, with_group(0, "db_c"),
       true, "group 0 were written for data source db_a, group 0 now names db_c"},
      {"group 0 with outstanding texts removed", whole, with_group(0, nullptr), true,
       "group 0 now names none"},
      {"group 1 without outstanding texts changed", whole, with_group(1, "db_c"), false, nullptr},
      {"a group added", whole, with_group(7, "db_x"), false, nullptr},
      {"no identity given (a tool)", whole, {}, false, nullptr},
      {"nothing legible", std::string(300, '\x07') + "\n", ours, true,
       "holds no legible record (301 bytes)"},
      {"only a torn record", whole.substr(0, 20), ours, true, "holds no legible record (20 bytes)"},
      {"an identity record not understood",
       gatesrv::frame_record('N', 0, {"/etc/bridge-a.conf", "0=db_a"}) +
           whole.substr(whole.find("GJR1 A")),
       ours, true, "names its bridge in a form not understood, not used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testsupport::write_file(journal_path(), c.bytes));
    const std::size_t lines = config_.log_lines().size();
    WriteJournal journal;
    EXPECT_EQ(!c.refused, journal.open(folder(), c.identity));
    EXPECT_EQ(c.refused, journal.refused());
    if (c.refused) {
      EXPECT_FALSE(journal.is_open());
      EXPECT_EQ(c.bytes, testsupport::read_file(journal_path()));
      const std::string log = config_.log_text();
      EXPECT_NE(std::string::npos, log.find(c.logged)) << log.substr(log.size() / 2);
    } else {
      EXPECT_EQ((std::vector<std::string>{text_of(1),
                                          "WRITE,,0,text with\nline break and \\ backslash"}),
                texts_of(journal.outstanding()));
    }
    EXPECT_TRUE(files_starting(folder(), "writes.journal.damaged-").empty());
    EXPECT_LT(lines, config_.log_lines().size());
  }
}

TEST_F(Journal, SomethingElseThanARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    int (*make)(const char* path, const char* other);
  } cases[] = {
      {"FIFO", [](const char* path, const char*) { return ::mkfifo(path, 0600); }},
      {"symbolic link", [](const char* path, const char* other) { return ::symlink(other, path); }},
      {"folder", [](const char* path, const char*) { return ::mkdir(path, 0700); }},
  };
  const std::string other = dir_.file("elsewhere");
  ASSERT_TRUE(testsupport::write_file(other, ""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(journal_path().c_str());
    ::rmdir(journal_path().c_str());
    ASSERT_EQ(0, c.make(journal_path().c_str(), other.c_str()));
    struct stat before {};
    ASSERT_EQ(0, ::lstat(journal_path().c_str(), &before));
    WriteJournal journal;
    EXPECT_FALSE(journal.open(folder()));  // a FIFO would block a reader here
    EXPECT_TRUE(journal.refused());
    struct stat after {};
    ASSERT_EQ(0, ::lstat(journal_path().c_str(), &after));
    EXPECT_EQ(before.st_mode, after.st_mode);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ("", testsupport::read_file(other));
  }
}

TEST_F(Journal, AJournalOfTheEarlierLayoutIsReadAndRewritten) {
  ASSERT_TRUE(testsupport::write_file(
      journal_path(), record('A', "4 i.1.4 -\nWRITE,,0,text with\nline break") +
                          record('A', "5 - -\nWRITE,,0,done") + record('D', "5") +
                          record('A', "6 i.1.6 -\nWRITE,,0,back\\slash and \\n")));
  const gatesrv::JournalIdentity ours{"/etc/bridge-a.conf", {{0, "db_a"}}};
  std::vector<JournalEntry> back;
  {
    WriteJournal journal;
    ASSERT_TRUE(journal.open(folder(), ours));  // no identity record: this bridge's
    back = journal.outstanding();
    EXPECT_EQ(7u, journal.append("WRITE,,0,later", ""));
  }
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(4u, back[0].seq);
  EXPECT_EQ("i.1.4", back[0].ledger_id);
  EXPECT_EQ("WRITE,,0,text with\nline break", back[0].text);
  EXPECT_EQ("WRITE,,0,back\\slash and \\n", back[1].text);
  EXPECT_EQ(1u, config_.log_lines_with("in the earlier layout, rewritten").size());
  // Rewritten in today's layout, naming this bridge first.
  const std::string now = testsupport::read_file(journal_path());
  EXPECT_EQ(0u, now.find("GJR1 N "));
  EXPECT_NE(std::string::npos, now.find("/etc/bridge-a.conf 4,6 0=db_a\n"));
  WriteJournal again;
  ASSERT_TRUE(again.open(folder(), ours));
  EXPECT_EQ((std::vector<std::string>{"WRITE,,0,text with\nline break",
                                      "WRITE,,0,back\\slash and \\n", "WRITE,,0,later"}),
            texts_of(again.outstanding()));
  EXPECT_EQ(1u, config_.log_lines_with("in the earlier layout, rewritten").size());
}

}  // namespace
