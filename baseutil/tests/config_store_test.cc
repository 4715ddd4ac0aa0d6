// Configuration access: reads, writes, failure lines, file format rules, and
// several processes writing and reading at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "testsupport/child_process.h"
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
        std::string name =
            std::string("w").append(std::to_string(w)).append("_").append(std::to_string(i));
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
      std::string name =
          std::string("W").append(std::to_string(w)).append("_").append(std::to_string(i));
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

namespace {

// Replaces `path` by a new file holding `text`, the way editors and
// installers that write atomically do.
void replace_by_rename(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testsupport::write_file(path + ".next", text));
  ASSERT_EQ(rename((path + ".next").c_str(), path.c_str()), 0);
}

// Rewrites `path` in place (same inode), as `echo ... > file` does.
void rewrite_in_place(const std::string& path, const std::string& text) {
  ASSERT_TRUE(testsupport::write_file(path, text));
}

// Points the symbolic link `link` at `target`, replacing it atomically.
void repoint_link(const std::string& link, const std::string& target) {
  std::string next = link + ".next";
  unlink(next.c_str());
  ASSERT_EQ(symlink(target.c_str(), next.c_str()), 0);
  ASSERT_EQ(rename(next.c_str(), link.c_str()), 0);
}

std::string value_file(const testsupport::ConfigEnv& env, int value) {
  return "log_type=2\nlog_name=" + env.log_path() + "\nsetting=" + std::to_string(value) + "\n";
}

}  // namespace

// However the file is changed, the next read sees the change, even many
// changes within the same second and of the same size.
TEST(ConfigStore, EveryKindOfChangeReachesTheNextRead) {
  struct Case {
    const char* what;
    bool through_link;
    // Writes `value` into the configuration as this kind of change does.
    void (*change)(testsupport::ConfigEnv& env, const std::string& link, int value);
  };
  const Case cases[] = {
      {"replaced by rename", false,
       [](testsupport::ConfigEnv& env, const std::string&, int value) {
         replace_by_rename(env.config_path(), value_file(env, value));
       }},
      {"rewritten in place", false,
       [](testsupport::ConfigEnv& env, const std::string&, int value) {
         rewrite_in_place(env.config_path(), value_file(env, value));
       }},
      {"removed, then created again", false,
       [](testsupport::ConfigEnv& env, const std::string&, int value) {
         ASSERT_EQ(unlink(env.config_path().c_str()), 0);
         char buf[8];
         EXPECT_EQ(sub_regread("setting", buf, sizeof buf), -1);
         rewrite_in_place(env.config_path(), value_file(env, value));
       }},
      {"link target replaced by rename", true,
       [](testsupport::ConfigEnv& env, const std::string&, int value) {
         replace_by_rename(env.config_path(), value_file(env, value));
       }},
      {"link target rewritten in place", true,
       [](testsupport::ConfigEnv& env, const std::string&, int value) {
         rewrite_in_place(env.config_path(), value_file(env, value));
       }},
      {"link pointed at another file", true,
       [](testsupport::ConfigEnv& env, const std::string& link, int value) {
         std::string other = env.dir().file("other" + std::to_string(value) + ".conf");
         rewrite_in_place(other, value_file(env, value));
         repoint_link(link, other);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::ConfigEnv env;
    rewrite_in_place(env.config_path(), value_file(env, 0));
    std::string link;
    if (c.through_link) {
      // The link lives in a folder of its own, so only its folder's watch
      // can see the target change.
      ASSERT_EQ(mkdir(env.dir().file("etc").c_str(), 0700), 0);
      link = env.dir().file("etc/ulm_key_ravena.conf");
      ASSERT_EQ(symlink(env.config_path().c_str(), link.c_str()), 0);
      setenv("ULM_REGISTRY_FILE", link.c_str(), 1);
    }
    char buf[16];
    ASSERT_EQ(sub_regread("setting", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0");
    for (int value = 1; value <= 20; ++value) {
      c.change(env, link, value % 10);
      ASSERT_EQ(sub_regread("setting", buf, sizeof buf), 0) << value;
      ASSERT_EQ(std::string(buf), std::to_string(value % 10)) << value;
    }
  }
}

// Threads that read while another thread changes the file each see every
// change made before their read started, even when another reader's poll
// took the change's events from the queue a moment before.
TEST(ConfigStore, ChangeReachesTheNextReadOfEveryThread) {
  testsupport::ConfigEnv env;
  ASSERT_EQ(sub_regwrite("generation", "0"), 0);
  constexpr int kChanges = 150;
  std::atomic<int> published{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale_reads{0};
  std::atomic<long> reads{0};
  auto reader = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
      const int before = published.load();
      char buf[16];
      if (sub_regread("generation", buf, sizeof buf) != 0 || std::atoi(buf) < before) {
        ++stale_reads;
      }
      ++reads;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back(reader);
  for (int g = 1; g <= kChanges; ++g) {
    // The readers are joined before the test ends, whatever happens here.
    if (sub_regwrite("generation", std::to_string(g).c_str()) != 0) {
      ADD_FAILURE() << "write " << g << " failed";
      break;
    }
    published.store(g);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(stale_reads.load(), 0) << "of " << reads.load() << " reads";
}

// Whatever mode the file had, a rewrite leaves it 0600, with its owner and
// group kept (a packaged install gives it to a service user).
TEST(ConfigStore, RewriteForcesMode0600AndKeepsOwnerAndGroup) {
  testsupport::ConfigEnv env;
  ASSERT_EQ(chmod(env.config_path().c_str(), 0644), 0);
  const bool root = geteuid() == 0;
  const uid_t owner = root ? 65534 : geteuid();  // nobody
  const gid_t group = root ? 65534 : getegid();
  if (root) {
    ASSERT_EQ(chown(env.config_path().c_str(), owner, group), 0);
  }
  ASSERT_EQ(sub_regwrite("ODBC_0", "dsn,user,secret,1"), 0);
  struct stat st;
  ASSERT_EQ(stat(env.config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  if (!root) GTEST_SKIP() << "owner kept only checked as root (the file is given to nobody)";
}

// A configuration file reached through symbolic links: the rewrite replaces
// the file at the end of the chain, in that file's folder, and the links stay.
TEST(ConfigStore, RewriteThroughSymlinksReplacesTheTargetAndKeepsTheLinks) {
  testsupport::ConfigEnv env;
  ASSERT_EQ(mkdir(env.dir().file("etc").c_str(), 0700), 0);
  std::string first = env.dir().file("etc/first.conf");
  std::string second = env.dir().file("etc/second.conf");
  ASSERT_EQ(symlink("second.conf", first.c_str()), 0);  // relative, in etc/
  ASSERT_EQ(symlink(env.config_path().c_str(), second.c_str()), 0);
  testsupport::write_file(env.config_path(),
                          "# kept\nlog_type=2\nlog_name=" + env.log_path() + "\nflush_queue=1\n");
  ASSERT_EQ(chmod(env.config_path().c_str(), 0644), 0);
  setenv("ULM_REGISTRY_FILE", first.c_str(), 1);

  ASSERT_EQ(sub_regwrite("flush_queue", "0"), 0);
  struct stat st;
  ASSERT_EQ(lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(second.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testsupport::read_file(env.config_path()),
            "# kept\nlog_type=2\nlog_name=" + env.log_path() + "\nflush_queue=0\n");
  ASSERT_EQ(stat(env.config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file is left in either folder.
  EXPECT_EQ(access((env.config_path() + ".tmp").c_str(), F_OK), -1);
  for (const std::string& folder : {env.dir().path(), env.dir().file("etc")}) {
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
      EXPECT_EQ(std::string(entry->d_name).find(".tmp"), std::string::npos) << entry->d_name;
    }
    closedir(dir);
  }
  // Later edits of the real file still count.
  env.set("flush_queue", "7");
  char buf[8];
  ASSERT_EQ(sub_regread("flush_queue", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "7");
}

// A host that returns from main while its threads read settings and log: the
// process-wide state of the library outlives them, so no run crashes.
TEST(ConfigStore, ProcessExitingWhileThreadsReadAndLogNeverCrashes) {
  testsupport::ConfigEnv env;
  env.set("log_type", "1");
  constexpr int kRuns = 40;
  int crashed = 0;
  for (int run = 0; run < kRuns; ++run) {
    testsupport::ChildProcess host({EXIT_RACE_HOST}, {"ULM_REGISTRY_FILE=" + env.config_path()});
    ASSERT_TRUE(host.started());
    int code = -1;
    ASSERT_TRUE(host.wait_exit(std::chrono::seconds(60), &code)) << "run " << run;
    if (code != 0) {
      ++crashed;
      ADD_FAILURE() << "run " << run << " ended with " << code << ": " << host.stderr_text();
    }
  }
  EXPECT_EQ(crashed, 0) << "of " << kRuns << " runs";
}
