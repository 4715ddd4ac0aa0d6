// The instance lock in the test process: its place from the configuration,
// what a look from outside sees (free, held with the holder's id, free again
// with a stale file), and the files it refuses to lock.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "instance_lock/instance_lock.h"
#include "testsupport/config_env.h"
#include "testsupport/temp_dir.h"

namespace {

using instance_lock::Holder;
using instance_lock::InstanceLock;

TEST(InstanceLockPlace, SavedataFolderOrRuntimeFolderByClientPort) {
  testsupport::ConfigEnv env;
  env.set("gsv_cliserver", "8104");
  struct Case {
    const char* savedata;  // nullptr: no savedata value at all
    std::string folder;
    std::string name;
  } cases[] = {
      {"/var/lib/bridge", "/var/lib/bridge", "gatesrv.lock"},
      {"/var/lib/bridge/", "/var/lib/bridge", "gatesrv.lock"},
      {"", env.runtime_dir(), "gatesrv-8104.lock"},
      {"none", env.runtime_dir(), "gatesrv-8104.lock"},
      {"none-at-all", env.runtime_dir(), "gatesrv-8104.lock"},
      {nullptr, env.runtime_dir(), "gatesrv-8104.lock"},
  };
  for (const Case& c : cases) {
    const std::string label = c.savedata != nullptr ? c.savedata : "(missing)";
    if (c.savedata != nullptr) {
      env.set("savedata", c.savedata);
    } else {
      env.remove("savedata");
    }
    instance_lock::Location where = instance_lock::configured_location();
    EXPECT_EQ(c.folder, where.folder) << label;
    EXPECT_EQ(c.name, where.name) << label;
    EXPECT_EQ(c.folder + "/" + c.name, where.path()) << label;
  }
}

TEST(InstanceLockPlace, RuntimeFolderPrecedence) {
  ::unsetenv("RUNTIME_DIRECTORY");
  ::unsetenv("ULM_RUNTIME_DIR");
  EXPECT_EQ("/run/gatesrv", instance_lock::runtime_folder());
  ::setenv("ULM_RUNTIME_DIR", "/tmp/own", 1);
  EXPECT_EQ("/tmp/own", instance_lock::runtime_folder());
  ::setenv("RUNTIME_DIRECTORY", "/run/gatesrv-a:/run/other", 1);
  EXPECT_EQ("/run/gatesrv-a", instance_lock::runtime_folder());
  ::unsetenv("RUNTIME_DIRECTORY");
  ::unsetenv("ULM_RUNTIME_DIR");
}

TEST(InstanceLockHolder, FreeHeldAndFreeAgain) {
  testsupport::TempDir folder;
  instance_lock::Location where{folder.path(), "gatesrv.lock", true};
  EXPECT_EQ(Holder::State::kFree, instance_lock::probe(where.path()).state);

  {
    InstanceLock lock;
    pid_t holder = -1;
    std::string error;
    ASSERT_EQ(InstanceLock::Result::kTaken, lock.take(where, &holder, &error)) << error;
    Holder seen = instance_lock::probe(where.path());
    EXPECT_EQ(Holder::State::kHeld, seen.state);
    EXPECT_EQ(::getpid(), seen.pid);
    struct stat info {};
    ASSERT_EQ(0, ::stat(where.path().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 07777);

    // A second taker (another open of the file) finds it held and learns
    // the holder's id; the file still names the holder.
    InstanceLock second;
    EXPECT_EQ(InstanceLock::Result::kHeld, second.take(where, &holder, &error));
    EXPECT_EQ(::getpid(), holder);
    EXPECT_EQ(std::to_string(::getpid()) + "\n", testsupport::read_file(where.path()));
  }
  // The file stays with the old id, but nobody holds it.
  Holder after = instance_lock::probe(where.path());
  EXPECT_EQ(Holder::State::kFree, after.state);

  // A stale file with a longer id in it is emptied before the new id goes in.
  ASSERT_TRUE(testsupport::write_file(where.path(), "1234567890123\n"));
  InstanceLock again;
  pid_t holder = -1;
  std::string error;
  ASSERT_EQ(InstanceLock::Result::kTaken, again.take(where, &holder, &error)) << error;
  EXPECT_EQ(std::to_string(::getpid()) + "\n", testsupport::read_file(where.path()));
}

TEST(InstanceLockHolder, RuntimeFolderIsCreatedPrivate) {
  testsupport::TempDir base;
  instance_lock::Location where{base.file("run"), "gatesrv-8104.lock", false};
  InstanceLock lock;
  pid_t holder = -1;
  std::string error;
  ASSERT_EQ(InstanceLock::Result::kTaken, lock.take(where, &holder, &error)) << error;
  struct stat info {};
  ASSERT_EQ(0, ::stat(where.folder.c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 07777);
  // A savedata folder is never created here: the bridge's own check does.
  instance_lock::Location missing{base.file("no-savedata"), "gatesrv.lock", true};
  InstanceLock other;
  EXPECT_EQ(InstanceLock::Result::kFailed, other.take(missing, &holder, &error));
  EXPECT_NE(0, ::access(missing.folder.c_str(), F_OK));
}

TEST(InstanceLockHolder, RefusesLinksFoldersAndFilesOfOtherUsers) {
  testsupport::TempDir folder;
  const std::string target = folder.file("elsewhere");
  ASSERT_TRUE(testsupport::write_file(target, ""));
  ASSERT_EQ(0, ::symlink(target.c_str(), folder.file("link.lock").c_str()));
  ASSERT_EQ(0, ::mkdir(folder.file("folder.lock").c_str(), 0700));
  struct Case {
    const char* name;
    bool needs_root;
  } cases[] = {{"link.lock", false}, {"folder.lock", false}, {"foreign.lock", true}};
  if (::geteuid() == 0) {
    ASSERT_TRUE(testsupport::write_file(folder.file("foreign.lock"), ""));
    ASSERT_EQ(0, ::chown(folder.file("foreign.lock").c_str(), 65534, 65534));
  }
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    InstanceLock lock;
    pid_t holder = -1;
    std::string error;
    EXPECT_EQ(InstanceLock::Result::kFailed,
              lock.take({folder.path(), c.name, true}, &holder, &error))
        << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  EXPECT_EQ("", testsupport::read_file(target));
}

}  // namespace
