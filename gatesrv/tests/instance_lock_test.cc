// One bridge server per savedata folder: a second gatesrv started on the
// configuration of a running one ends at once with exit code 1 and the line
// "another gatesrv (pid N) holds <folder>", leaves the first one's journal
// and files alone, and the first goes on serving and keeping what it
// acknowledged. Without a savedata folder the lock lies in the runtime
// folder, one per client port.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/child_process.h"
#include "testsupport/loopback.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;
using namespace std::chrono_literals;

// Starts another gatesrv on the configuration in force (ULM_REGISTRY_FILE
// of the test, or `extra_env`) and waits for it to end: its exit code, or
// -1 when it was still running after 60 seconds (it is then killed).
int second_bridge_exit_code(const std::vector<std::string>& extra_env = {}) {
  testsupport::ChildProcess second({testsupport::program_path("gatesrv"), "0"}, extra_env);
  int code = -1;
  if (!second.wait_exit(60s, &code)) return -1;
  return code;
}

struct FileIdentity {
  ino_t inode = 0;
  std::string bytes;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, testsupport::read_file(path)};
}

std::set<std::string> folder_names(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) names.insert(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

TEST(GatesrvInstanceLock, SecondBridgeOnTheSameSavedataFolderLeavesTheJournalAlone) {
  Bridge bridge;
  bridge.use_sqlite(2);
  bridge.sql({"CREATE TABLE member (id INTEGER)", "INSERT INTO member VALUES (1)"});
  bridge.set("WriteCashe", "1");
  bridge.set("WriteJournal", "1");
  // The cached WRITEs go to a table that does not exist yet: they stay in
  // the journal, retried, until the table is made.
  bridge.set("StoreBadData", "0");
  bridge.set("reload_queue", "1");
  ASSERT_TRUE(bridge.start());
  const pid_t first = bridge.process()->pid();
  auto write = [&](int id) {
    return bridge.request("WRITE,,0,insert into late values (" + std::to_string(id) + ")").frames;
  };
  for (int id = 1; id <= 5; ++id) ASSERT_EQ(Frames{"OK;"}, write(id)) << id;

  const std::string journal = bridge.savedata() + "/writes.journal";
  const FileIdentity before = identity(journal);
  ASSERT_FALSE(before.bytes.empty());
  const std::set<std::string> names_before = folder_names(bridge.savedata());

  EXPECT_EQ(1, second_bridge_exit_code());
  const std::string line = "another gatesrv (pid " + std::to_string(first) + ") holds " +
                           bridge.savedata();
  EXPECT_EQ(1u, bridge.count_log(line)) << bridge.config().log_text();
  // The journal is the same file with the same bytes, and nothing else in
  // the folder was made or taken away.
  EXPECT_TRUE(identity(journal) == before);
  EXPECT_EQ(names_before, folder_names(bridge.savedata()));
  EXPECT_EQ(0u, bridge.count_log("Bind Error"));

  // The first one goes on serving, and what it acknowledges after the
  // second start survives a kill -9.
  EXPECT_TRUE(bridge.running());
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames);
  for (int id = 6; id <= 15; ++id) ASSERT_EQ(Frames{"OK;"}, write(id)) << id;
  ASSERT_TRUE(bridge.process()->signal(SIGKILL));
  EXPECT_EQ(128 + SIGKILL, bridge.wait_exit());
  bridge.sql({"CREATE TABLE late (id INTEGER)"});
  ASSERT_TRUE(bridge.start());
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return bridge.rows("SELECT count(*) FROM late") == std::vector<std::vector<std::string>>{{"15"}}; },
      90s));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// Without a savedata folder ("none" or empty) the lock is
// "gatesrv-<client port>.lock" in the runtime folder (created 0700): a
// second bridge on the same client port ends at once, one on another port
// runs beside the first.
TEST(GatesrvInstanceLock, WithoutSavedataTheRuntimeFolderLocksByClientPort) {
  for (const char* savedata : {"none", ""}) {
    SCOPED_TRACE(std::string("savedata \"") + savedata + "\"");
    Bridge bridge;
    bridge.set("savedata", savedata);
    ASSERT_TRUE(bridge.start());
    const pid_t first = bridge.process()->pid();
    const std::string lock = bridge.config().runtime_dir() + "/gatesrv-" +
                             std::to_string(bridge.client_port()) + ".lock";
    struct stat folder {}, file {};
    ASSERT_EQ(0, ::stat(bridge.config().runtime_dir().c_str(), &folder));
    EXPECT_EQ(0700u, folder.st_mode & 07777);
    ASSERT_EQ(0, ::stat(lock.c_str(), &file));
    EXPECT_EQ(0600u, file.st_mode & 07777);
    EXPECT_EQ(std::to_string(first) + "\n", testsupport::read_file(lock));

    EXPECT_EQ(1, second_bridge_exit_code());
    EXPECT_EQ(1u, bridge.count_log("another gatesrv (pid " + std::to_string(first) + ") holds " + lock))
        << bridge.config().log_text();
    EXPECT_EQ(std::to_string(first) + "\n", testsupport::read_file(lock));

    // The same configuration on other ports is another bridge server.
    const std::string other_config = bridge.config().dir().file("other.conf");
    std::string text = testsupport::read_file(bridge.config().config_path());
    const int other_client = testsupport::free_port();
    const int other_control = testsupport::free_port();
    // The first line of a name counts: the new ports go first.
    text = "gsv_cliserver=" + std::to_string(other_client) + "\ngsv_procserver=" +
           std::to_string(other_control) + "\n" + text;
    ASSERT_TRUE(testsupport::write_file(other_config, text));
    testsupport::ChildProcess other({testsupport::program_path("gatesrv"), "0"},
                                    {"ULM_REGISTRY_FILE=" + other_config});
    EXPECT_TRUE(testsupport::wait_until(
        [&] {
          return bridge.count_log("Connection wait loop start (" + std::to_string(other_control) + ")") == 1 ||
                 !other.running();
        },
        30s));
    EXPECT_TRUE(other.running());
    int fd = testsupport::connect_loopback(other_control);
    ASSERT_GE(fd, 0);
    testsupport::send_all(fd, "00009QUIT_PROC");
    EXPECT_EQ("00002OK", testsupport::recv_until_close(fd, 30s));
    ::close(fd);
    int code = -1;
    EXPECT_TRUE(other.wait_exit(60s, &code));
    EXPECT_EQ(0, code);

    EXPECT_TRUE(bridge.running());
    EXPECT_EQ("00002OK", bridge.quit());
    EXPECT_EQ(0, bridge.wait_exit());
  }
}

}  // namespace
