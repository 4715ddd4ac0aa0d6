// Configuration access: reads, writes, failure lines, file format rules, and
// several processes writing and reading at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "baseutil.h"
#include "testsupport/config_env.h"

namespace {

bool all_zero(const char* buf, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (buf[i] != 0) return false;
  }
  return true;
}

TEST(ConfigStore, ReadsCaseInsensitiveFirstMatchAndKeepsValueVerbatim) {
  testsupport::ConfigEnv env;
  testsupport::write_file(env.config_path(),
                          "log_type=2\r\nlog_name=" + env.log_path() +
                              "\r\n# comment=1\n; other=2\nno equals sign\n"
                              "Gsv_CliServer= 8004 \ngsv_cliserver=9999\nODBC_0=a=b,c\n");
  char buf[64];
  ASSERT_EQ(sub_regread("GSV_CLISERVER", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, " 8004 ");
  ASSERT_EQ(sub_regread("odbc_0", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "a=b,c");
  EXPECT_EQ(sub_regread("# comment", buf, sizeof buf), -1);
  EXPECT_EQ(sub_regread("no equals sign", buf, sizeof buf), -1);
}

TEST(ConfigStore, FailedReadsClearTheBufferAndLogTheName) {
  testsupport::ConfigEnv env;
  env.set("twenty", "12345678901234567890");
  env.set("ODBC_0", "dsn,user,secretpw,4");
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(sub_regread("twenty", buf, sizeof buf), -1);
  EXPECT_TRUE(all_zero(buf, sizeof buf));
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(sub_regread("missing", buf, sizeof buf), -1);
  EXPECT_TRUE(all_zero(buf, sizeof buf));
  char small[8];
  EXPECT_EQ(sub_regread("ODBC_0", small, sizeof small), -1);

  auto lines = env.log_lines_with("sub_regread: RegQueryValueEx() failed : value_key = ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("NORML"), std::string::npos);
  EXPECT_NE(lines[0].find("regfunc:"), std::string::npos);
  EXPECT_NE(lines[0].find("value_key = twenty"), std::string::npos);
  EXPECT_EQ(env.log_text().find("secretpw"), std::string::npos);
  EXPECT_EQ(env.log_text().find("1234567890"), std::string::npos);

  // A normal line: not written at level 1.
  env.set("log_type", "1");
  EXPECT_EQ(sub_regread("missing", buf, sizeof buf), -1);
  EXPECT_EQ(env.log_lines_with("RegQueryValueEx").size(), 3u);
}

TEST(ConfigStore, MissingFileReadsFailSilentlyAndWriteCreatesIt0600) {
  testsupport::TempDir dir;
  std::string path = dir.file("new.conf");
  setenv("ULM_REGISTRY_FILE", path.c_str(), 1);
  char buf[8] = {1, 2, 3};
  EXPECT_EQ(sub_regread("log_type", buf, sizeof buf), -1);
  EXPECT_TRUE(all_zero(buf, sizeof buf));

  ASSERT_EQ(sub_regwrite("empty", ""), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(sub_regread("empty", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(sub_regread("empty", buf, 1), 0);  // one NUL byte fits one byte
  unsetenv("ULM_REGISTRY_FILE");
}

TEST(ConfigStore, WriteReplacesInPlaceAndKeepsOtherLines) {
  testsupport::ConfigEnv env;
  testsupport::write_file(env.config_path(), "# head\r\nlog_type=2\r\nlog_name=" + env.log_path() +
                                                 "\r\nProc_Rerun=1\r\n; tail\n");
  ASSERT_EQ(sub_regwrite("proc_rerun", "0"), 0);
  ASSERT_EQ(sub_regwrite("flush_queue", "1"), 0);
  EXPECT_EQ(testsupport::read_file(env.config_path()),
            "# head\r\nlog_type=2\r\nlog_name=" + env.log_path() +
                "\r\nproc_rerun=0\r\n; tail\nflush_queue=1\n");
}

TEST(ConfigStore, WriteRefusesLineBreaksAndNamesOnlyTheValue) {
  testsupport::ConfigEnv env;
  EXPECT_EQ(sub_regwrite("ODBC_1", "dsn,user,pw\nlog_type=0"), -1);
  EXPECT_EQ(sub_regwrite("bad=name", "x"), -1);
  char buf[64];
  EXPECT_EQ(sub_regread("ODBC_1", buf, sizeof buf), -1);
  ASSERT_EQ(sub_regread("log_type", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "2");
  auto lines = env.log_lines_with("sub_regwrite: RegSetValueEx() failed : value_key = ODBC_1");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos);
  EXPECT_EQ(env.log_text().find("dsn,user,pw"), std::string::npos);
}

TEST(ConfigStore, UnusableStoreFailsWithKeyLine) {
  testsupport::ConfigEnv env;
  // The writers' lock cannot be taken: the lock path is a folder.
  ASSERT_EQ(mkdir((env.config_path() + ".lock").c_str(), 0700), 0);
  EXPECT_EQ(sub_regwrite("a", "b"), -1);
  char buf[8];
  EXPECT_EQ(sub_regread("a", buf, sizeof buf), -1);
  EXPECT_EQ(env.log_lines_with("sub_regwrite: RegCreateKeyEx() failed : key = SOFTWARE\\ulm_key_ravena").size(),
            1u);
  // The whole store missing: writes fail, reads fail without a line.
  testsupport::TempDir other;
  setenv("ULM_REGISTRY_FILE", other.file("no/such/folder/x.conf").c_str(), 1);
  EXPECT_EQ(sub_regwrite("a", "b"), -1);
  EXPECT_EQ(sub_regread("a", buf, sizeof buf), -1);
  EXPECT_FALSE(access(other.file("no").c_str(), F_OK) == 0);
}

TEST(ConfigStore, LongLinesAndGarbageDoNotDisturbReads) {
  testsupport::ConfigEnv env;
  std::string garbage(100000, 'g');
  garbage[500] = '\0';
  garbage[7000] = '=';
  testsupport::write_file(env.config_path(), garbage + "\nlong=" + std::string(5000, 'v') +
                                                 "\n\x01\x02\xff=binary\nshort=ok\n");
  char buf[1024];
  EXPECT_EQ(sub_regread("long", buf, sizeof buf), -1);
  EXPECT_TRUE(all_zero(buf, sizeof buf));
  ASSERT_EQ(sub_regread("short", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ok");
}

// Several processes write their own names concurrently; no write is lost.
TEST(ConfigStore, ConcurrentWritersLoseNothing) {
  testsupport::ConfigEnv env;
  constexpr int kWriters = 6;
  constexpr int kValuesEach = 40;
  pid_t pids[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    pids[w] = fork();
    if (pids[w] == 0) {
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        if (sub_regwrite(name.c_str(), std::to_string(w * 1000 + i).c_str()) != 0) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
      char buf[32];
      ASSERT_EQ(sub_regread(name.c_str(), buf, sizeof buf), 0) << name;
      EXPECT_EQ(std::string(buf), std::to_string(w * 1000 + i));
    }
  }
}

// A reader in another process never sees a torn or missing value while a
// writer keeps rewriting the file.
TEST(ConfigStore, ReaderDuringRewritesSeesWholeValues) {
  testsupport::ConfigEnv env;
  const std::string a(300, 'a');
  const std::string b = "b";
  ASSERT_EQ(sub_regwrite("flip", a.c_str()), 0);
  pid_t writer = fork();
  if (writer == 0) {
    for (int i = 0; i < 300; ++i) {
      sub_regwrite("flip", (i % 2 == 0 ? b : a).c_str());
      sub_regwrite(("filler" + std::to_string(i % 7)).c_str(), std::string(i, 'f').c_str());
    }
    _exit(0);
  }
  int bad = 0;
  int reads = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    char buf[512];
    int rc = sub_regread("flip", buf, sizeof buf);
    ++reads;
    if (rc != 0 || (buf != a && buf != b)) ++bad;
    int status = 0;
    if (waitpid(writer, &status, WNOHANG) == writer) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(writer, SIGKILL);
      waitpid(writer, &status, 0);
      FAIL() << "writer did not finish";
    }
  }
  EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

}  // namespace
