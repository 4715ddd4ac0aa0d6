// Log writer: line layout field by field, levels, console echo, hex dumps,
// oversized messages and unusable log paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "testsupport/config_env.h"

namespace {

// Runs `fn` with standard output redirected into a file; returns what it printed.
template <typename Fn>
std::string capture_stdout(testsupport::TempDir& dir, Fn fn) {
  // Each call in one test reuses the same file, and O_TRUNC clears what the previous capture left
  // there.
  std::string path = dir.file("stdout.txt");
  // Text still in the stdio buffer belongs to the real output; without this flush it would come
  // out after the switch and be returned as if fn had printed it.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Redirecting descriptor 1 rather than the FILE object also catches output that bypasses stdio
  // and writes to the descriptor directly.
  dup2(fd, 1);
  close(fd);
  fn();
  // Must come before descriptor 1 is restored, or the buffered output of fn would go to the real
  // output and be missing from the result.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return testsupport::read_file(path);
}

TEST(LogWriter, LineHeaderFieldByField) {
  testsupport::ConfigEnv env;
  logput(1, "C:\\src\\net\\client_main", 7, "hello %d\n", 42);
  logput(0, "/home/x/a_very_long_source_file_name.cc", 12345, "bad %s\n", "thing");

  auto lines = env.log_lines();
  ASSERT_EQ(lines.size(), 2u);
  std::regex layout(
      R"(^(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\*\((.{15}):(\d{4,})\) (NORML|ERROR) (\d{4,})-(\d{4,}) : (.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, layout)) << lines[0];
  // Only the part after the last separator is kept, for backslashes here and slashes below.
  // "client_main" has 11 characters, so four blanks on the left fill the field to 15.
  EXPECT_EQ(m[2].str(), "    client_main");
  EXPECT_EQ(m[3].str(), "0007");
  EXPECT_EQ(m[4].str(), "NORML");
  // stoi drops the padding zeros, so the comparison also holds for ids below 1000.
  EXPECT_EQ(std::stoi(m[5].str()), getpid());
  EXPECT_EQ(std::stoi(m[6].str()), gettid());
  EXPECT_EQ(m[7].str(), "hello 42");

  ASSERT_TRUE(std::regex_match(lines[1], m, layout)) << lines[1];
  EXPECT_EQ(m[2].str(), "a_very_long_sou");  // cut to the first 15 characters
  EXPECT_EQ(m[3].str(), "12345");
  EXPECT_EQ(m[4].str(), "ERROR");
  EXPECT_EQ(m[7].str(), "bad thing");
}

TEST(LogWriter, LevelsDecideWhichLinesAreWritten) {
  struct Case {
    const char* level;  // nullptr: value missing
    bool normal_written;
    bool error_written;
  };
  // "1" lets only errors through; "2", "5" and "-1" let both kinds through. An empty, non-numeric
  // or missing value silences errors too, just as "0" does.
  const Case cases[] = {
      {"1", false, true}, {"2", true, true},   {"5", true, true},    {"-1", true, true},
      {"0", false, false}, {"", false, false}, {"abc", false, false}, {nullptr, false, false},
  };
  for (const Case& c : cases) {
    // A new environment for each case keeps lines logged at an earlier level out of the searches
    // below.
    testsupport::ConfigEnv env;
    if (c.level == nullptr) {
      env.remove("log_type");
    } else {
      env.set("log_type", c.level);
    }
    std::string out = capture_stdout(env.dir(), [] {
      logputd(1, "t", 1, "normal line\n");
      logputd(0, "t", 2, "error line\n");
    });
    std::string log = env.log_text();
    SCOPED_TRACE(c.level == nullptr ? "(missing)" : c.level);
    EXPECT_EQ(log.find("NORML") != std::string::npos, c.normal_written);
    EXPECT_EQ(log.find("ERROR") != std::string::npos, c.error_written);
    // logwanted tells beforehand what the lines will do.
    EXPECT_EQ(logwanted(1), c.normal_written ? 1 : 0);
    EXPECT_EQ(logwanted(0), c.error_written ? 1 : 0);
    // The console shows exactly the lines that reached the file.
    EXPECT_EQ(out.find("normal line") != std::string::npos, c.normal_written);
    EXPECT_EQ(out.find("error line") != std::string::npos, c.error_written);
  }
}

// logquiet drops the normal lines of the calling thread only, whatever
// log_type says, until it is turned off; error lines still follow log_type.
TEST(LogWriter, QuietThreadDropsOnlyItsNormalLines) {
  testsupport::ConfigEnv env;
  env.set("log_type", "2");
  logquiet(1);
  logput(1, "x", 1, "quiet normal\n");
  logdmp(1, "x", 2, "ab", 1, "quiet dump\n");
  logput(0, "x", 3, "quiet error\n");
  // logwanted takes the quiet state of the calling thread into account as well as log_type, which
  // would let normal lines through here.
  EXPECT_EQ(logwanted(1), 0);
  EXPECT_EQ(logwanted(0), 1);
  std::thread other([] { logput(1, "x", 4, "other thread normal\n"); });
  other.join();
  // The quiet state belongs to the thread, not to env, so leaving it on would also drop normal
  // lines of later tests run on this thread.
  logquiet(0);
  logput(1, "x", 5, "loud normal\n");
  std::string log = env.log_text();
  EXPECT_EQ(log.find("quiet normal"), std::string::npos);
  EXPECT_EQ(log.find("quiet dump"), std::string::npos);
  EXPECT_NE(log.find("quiet error"), std::string::npos);
  EXPECT_NE(log.find("other thread normal"), std::string::npos);
  EXPECT_NE(log.find("loud normal"), std::string::npos);
  // The three lines are the error, the other thread's line and the one after quiet was turned off.
  // The count also shows that the dropped dump left no hex line behind.
  EXPECT_EQ(env.log_lines().size(), 3u);
}

TEST(LogWriter, LogputdEchoesTimeAndMessage) {
  testsupport::ConfigEnv env;
  // The echo carries only the time and the message; source, level and ids appear in the file
  // alone.
  std::string out = capture_stdout(env.dir(), [] { logputd(1, "x", 3, "value %s\n", "ok"); });
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} : value ok\n)")))
      << out;
  // Text that the program left in stdout's buffer comes out before the line.
  out = capture_stdout(env.dir(), [] {
    std::printf("earlier text ");
    logputd(1, "x", 4, "later line\n");
    std::printf("after\n");
  });
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"(earlier text \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} : later line\nafter\n)")))
      << out;
  // Without log_name nothing is written and nothing echoed.
  env.remove("log_name");
  out = capture_stdout(env.dir(), [] { logputd(1, "x", 3, "hidden\n"); });
  EXPECT_EQ(out, "");
  // Even errors are not wanted without log_name, although log_type still has a value.
  EXPECT_EQ(logwanted(0), 0);
}

TEST(LogWriter, MessageWithoutLineEndRunsIntoNextLine) {
  testsupport::ConfigEnv env;
  logput(1, "x", 1, "first ");
  logput(1, "x", 2, "second\n");
  auto lines = env.log_lines();
  // The writer adds no line end of its own, so the header of the second call lands in the middle
  // of the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("first ") , std::string::npos);
  EXPECT_NE(lines[0].find("second"), std::string::npos);
}

TEST(LogWriter, DumpLinesFollowLast) {
  unsigned char data[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<unsigned char>(0x41 + i);
  // A line feed inside the data must show as 0A in the hex column and as a dot in the text column;
  // copied raw, it would split the dump line.
  data[1] = 0x0A;
  struct Case {
    int last;
    std::vector<std::string> dumps;  // the part after the dump header
  };
  // The hex column takes three characters for each of 16 bytes, 48 in all, and is padded so that
  // the text column starts at the same place on short lines.
  const std::string blank16(48, ' ');
  // last is the index of the final byte, not a length: 0 dumps one byte, 15 fills a line, and 16
  // starts a second line with data[16], 0x41 + 16 = 0x51, "Q". With -1 there is no byte, yet one
  // blank dump line is still written.
  const Case cases[] = {
      {-1, {blank16 + std::string(16, ' ')}},
      {0, {"41 " + std::string(45, ' ') + "A" + std::string(15, ' ')}},
      {15,
       {"41 0A 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 A.CDEFGHIJKLMNOP"}},
      {16,
       {"41 0A 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 A.CDEFGHIJKLMNOP",
        "51 " + std::string(45, ' ') + "Q" + std::string(15, ' ')}},
  };
  for (const Case& c : cases) {
    testsupport::ConfigEnv env;
    logdmp(1, "/src/dump.cc", 9, data, c.last, "dump of %d\n", c.last);
    auto lines = env.log_lines();
    SCOPED_TRACE(c.last);
    ASSERT_EQ(lines.size(), 1 + c.dumps.size());
    // Unlike a logput line, the header has a single id, the process id, and dump lines repeat the
    // whole header.
    std::regex header(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\*\(        dump.cc:0009\) NORML (\d{4,}) : (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, header)) << lines[0];
    EXPECT_EQ(std::stoi(m[1].str()), getpid());
    EXPECT_EQ(m[2].str(), "dump of " + std::to_string(c.last));
    for (std::size_t i = 0; i < c.dumps.size(); ++i) {
      ASSERT_TRUE(std::regex_match(lines[1 + i], m, header)) << lines[1 + i];
      EXPECT_EQ(m[2].str(), c.dumps[i]);
    }
  }
}

TEST(LogWriter, OversizedMessageIsCut) {
  testsupport::ConfigEnv env;
  std::string big(20000, 'x');
  logput(1, "x", 1, "%s\n", big.c_str());
  auto lines = env.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // The first " : " ends the header, since the colons in the time and after the source name have
  // no blanks around them.
  std::size_t message = lines[0].find(" : ") + 3;
  EXPECT_EQ(lines[0].size() - message, 8191u);  // the line end did not fit either
}

TEST(LogWriter, UnusableLogPathsWriteNothing) {
  testsupport::ConfigEnv env;
  std::string readonly = env.dir().file("readonly.log");
  testsupport::write_file(readonly, "");
  chmod(readonly.c_str(), 0444);
  // A directory, a file in a folder that does not exist, and a file without write permission.
  const std::string paths[] = {env.dir().path(), env.dir().file("missing/folder/x.log"), readonly};
  for (const std::string& path : paths) {
    env.set("log_name", path);
    EXPECT_EQ(logput(0, "x", 1, "nothing\n"), 0);
    EXPECT_EQ(logdmp(0, "x", 1, "ab", 1, "nothing\n"), 0);
  }
  // Root may write in spite of mode 0444, so the content is checked only for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(testsupport::read_file(readonly), "");
  }
  // The writer must not create missing parent folders.
  EXPECT_FALSE(access(env.dir().file("missing").c_str(), F_OK) == 0);
}

TEST(LogWriter, ChangesApplyOnTheNextCall) {
  testsupport::ConfigEnv env;
  std::string second = env.dir().file("second.log");
  // Both settings change before every call, so a value kept from the previous pass would lose or
  // misplace a line. The 25 odd passes split into 13 for the first file (1, 5, ... 49) and 12 for
  // the second (3, 7, ... 47).
  for (int i = 0; i < 50; ++i) {
    env.set("log_type", i % 2 == 0 ? "0" : "2");
    env.set("log_name", i % 4 < 2 ? env.log_path() : second);
    logput(1, "x", i, "line %d\n", i);
  }
  // Odd calls write; those with i % 4 == 1 go to the first file, i % 4 == 3 to the second.
  EXPECT_EQ(env.log_lines().size(), 13u);
  EXPECT_EQ(testsupport::read_lines(second).size(), 12u);
}

// The log file holds client SQL text: it is created readable by its owner
// and group only.
TEST(LogWriter, NewLogFileIsCreated0640) {
  testsupport::ConfigEnv env;
  // With an empty mask the file gets exactly the mode the writer asks for; a usual mask could hide
  // a request that is too wide.
  mode_t saved = umask(0);
  logput(0, "x", 1, "first line\n");
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(env.log_path().c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// logrotate moves the file away (or an operator removes it): the next line
// goes to a new file at log_name, and the moved file gets no more lines.
TEST(LogWriter, MovedOrRemovedLogIsCreatedAgain) {
  struct Case {
    const char* what;
    bool remove;
  };
  for (const Case& c : {Case{"moved away", false}, Case{"removed", true}}) {
    SCOPED_TRACE(c.what);
    testsupport::ConfigEnv env;
    std::string moved = env.log_path() + ".1";
    // Logging before the move matters: a descriptor kept open from this call would still lead to
    // the old file after rename or unlink.
    logput(1, "x", 1, "before\n");
    if (c.remove) {
      ASSERT_EQ(unlink(env.log_path().c_str()), 0);
    } else {
      ASSERT_EQ(rename(env.log_path().c_str(), moved.c_str()), 0);
    }
    logput(1, "x", 2, "after\n");
    logput(0, "x", 3, "later\n");
    auto lines = env.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("after"), std::string::npos);
    EXPECT_NE(lines[1].find("later"), std::string::npos);
    if (!c.remove) {
      auto old_lines = testsupport::read_lines(moved);
      ASSERT_EQ(old_lines.size(), 1u);
      EXPECT_NE(old_lines[0].find("before"), std::string::npos);
    }
  }
}

// Lines of many threads in two processes land whole, one after another.
TEST(LogWriter, ConcurrentWritersNeverInterleave) {
  testsupport::ConfigEnv env;
  constexpr int kThreads = 16;
  constexpr int kLines = 200;
  const std::string payload(300, 'p');
  auto write_lines = [&](int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          logput(1, "x", i, "<%d:%d:%d:%s>\n", process, t, i, payload.c_str());
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  // Forking before this test starts its writer threads gives the child a copy of env, so both
  // processes write to the same log path.
  pid_t child = fork();
  if (child == 0) {
    write_lines(1);
    // Leaves at once, so the child does not go on to the checks below or run destructors and exit
    // handlers copied from the parent.
    _exit(0);
  }
  write_lines(0);
  int status = 0;
  // The log is complete only once the child has ended too; the parent's threads were joined inside
  // write_lines.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto lines = env.log_lines();
  ASSERT_EQ(lines.size(), 2u * kThreads * kLines);
  std::regex whole(R"(^.* : <([01]):(\d+):(\d+):p{300}>$)");
  std::vector<int> seen(2 * kThreads * kLines, 0);
  for (const std::string& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    ++seen[(std::stoi(m[1].str()) * kThreads + std::stoi(m[2].str())) * kLines + std::stoi(m[3].str())];
  }
  for (int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace
