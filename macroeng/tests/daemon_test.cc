// OFF_HOOK and ON_HOOK against a dialhub daemon on loopback: the exact
// little-endian records, the walk over the daemon directory, and daemons that
// close or stay silent. Also SLEEP and DISPLAY.
#include <chrono>
#include <string>
#include <vector>

#include "dialhub_daemon.h"
#include "engine_fixture.h"
#include "macroeng.h"
#include "testsupport/loopback.h"

namespace macroeng_test {
namespace {

using Mode = DialhubDaemon::Mode;
using Lines = std::vector<std::string>;

// Runs OFF_HOOK and ON_HOOK scripts against loopback daemons and compares the bytes each one
// received. A test starts its daemons first, because entry needs their ports, then writes the
// directory into env_ and calls run_hooks, which returns once the script's thread has ended.
// Joining a daemon before reading received matters: the closing header is added only after the
// engine closes its connection. Log checks then show which entries were tried and why one was
// given up.
class HookTest : public EngineTest {
 protected:
  // Writes directory entry `entry` (1-based).
  void entry(int entry, const std::string& name, const std::string& active, int port) {
    char prefix[8];
    // Keys carry a two-digit entry number, so entry 1 becomes 01_Daemon_Name.
    std::snprintf(prefix, sizeof prefix, "%02d_", entry);
    env_.set(std::string(prefix) + "Daemon_Name", name);
    env_.set(std::string(prefix) + "Daemon_Active", active);
    env_.set(std::string(prefix) + "Daemon_Host", "127.0.0.1");
    env_.set(std::string(prefix) + "Daemon_Port", std::to_string(port));
  }
  // The channel is set between claiming and starting the slot. An empty channel sets no variable
  // at all, which leaves rgs_channel to the script or missing.
  int run_hooks(const Lines& body, const std::string& channel = "3.000000") {
    return run_main(body, [&](int slot) {
      if (!channel.empty()) scr_func_set_value(slot, "rgs_channel", channel.c_str());
    });
  }
  // Compares only the end of each ERROR line, whereas logged needs the whole message to be equal.
  bool error_line(const std::string& text) const {
    for (const std::string& line : env_.log_lines_with(" ERROR ")) {
      if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
        return true;
      }
    }
    return false;
  }
};

// Three words make 12 bytes; with the two words that follow in each expected record they form the
// 20-byte request the daemon reads first.
const std::string kHeader = words({8, 8, 0});
const std::string kClosing(12, '\0');

TEST_F(HookTest, OffHookAndOnHookSendExactRecords) {
  DialhubDaemon daemon(Mode::kAnswer, 2, {1, 2, 0x1a});
  env_.set("NumDaemonConfig", "1");
  entry(1, "dialhub", "1", daemon.port());
  // Each statement opens its own connection, hence two for the daemon; the lower-case spelling
  // must work too.
  run_hooks({"OFF_HOOK", "on_hook", "DISPLAY 1"});
  daemon.join();
  ASSERT_EQ(daemon.received().size(), 2u);
  EXPECT_EQ(daemon.received()[0], kHeader + words({1001, 3}) + kClosing);
  EXPECT_EQ(daemon.received()[1], kHeader + words({1002, 3}) + kClosing);
  EXPECT_EQ(count("header area receive ok (1,2,1a)"), 2);
  EXPECT_TRUE(logged("Connecting to 127.0.0.1, " + std::to_string(daemon.port())));
  EXPECT_TRUE(logged("sending data "));
  EXPECT_EQ(displayed(), (Lines{"1"}));
}

TEST_F(HookTest, ChannelIsTheLeadingIntegerOfTheScriptsValue) {
  DialhubDaemon daemon(Mode::kAnswer, 1);
  env_.set("NumDaemonConfig", "1");
  entry(1, "dialhub", "1", daemon.port());
  // 7/2 gives 3.500000, of which the record carries 3. No channel is preset, so the value can come
  // only from the script.
  run_hooks({"rgs_channel = 7/2", "OFF_HOOK"}, "");
  daemon.join();
  ASSERT_EQ(daemon.received().size(), 1u);
  EXPECT_EQ(daemon.received()[0], kHeader + words({1001, 3}) + kClosing);
}

TEST_F(HookTest, DirectoryWalkSkipsOtherInactiveAndUnreachableEntries) {
  DialhubDaemon daemon(Mode::kAnswer, 1);
  testsupport::LoopbackListener never;  // an inactive entry's daemon: must not be used
  int refused = testsupport::free_port();
  env_.set("NumDaemonConfig", "5");
  // Entries 1 to 3 point at a listener that must stay unused: another name, the name in other
  // case, and an inactive entry. Entry 4 is tried and refused, so the walk must go on to entry 5.
  entry(1, "rdaemon", "1", never.port());
  entry(2, "DIALHUB", "1", never.port());
  entry(3, "dialhub", "0", never.port());
  entry(4, "dialhub", "1", refused);
  entry(5, "dialhub", "1", daemon.port());
  run_hooks({"OFF_HOOK"});
  daemon.join();
  ASSERT_EQ(daemon.received().size(), 1u);
  EXPECT_EQ(daemon.received()[0], kHeader + words({1001, 3}) + kClosing);
  EXPECT_FALSE(logged("Connecting to 127.0.0.1, " + std::to_string(never.port())));
  EXPECT_TRUE(error_line("server connect error 127.0.0.1, " + std::to_string(refused)));
  EXPECT_EQ(never.accept_one(std::chrono::milliseconds(10)), -1);
}

TEST_F(HookTest, DaemonClosingBeforeItsReplyPassesTheRequestOn) {
  DialhubDaemon closing(Mode::kClose, 1);
  DialhubDaemon daemon(Mode::kAnswer, 1);
  env_.set("NumDaemonConfig", "2");
  entry(1, "dialhub", "1", closing.port());
  entry(2, "dialhub", "1", daemon.port());
  run_hooks({"ON_HOOK"});
  closing.join();
  daemon.join();
  // No closing header here: the connection ended before a reply, and the whole request went to
  // entry 2 afresh.
  EXPECT_EQ(closing.received(), (Lines{kHeader + words({1002, 3})}));
  EXPECT_EQ(daemon.received(), (Lines{kHeader + words({1002, 3}) + kClosing}));
  EXPECT_TRUE(error_line("header receive error. aborting"));
}

TEST_F(HookTest, MissingChannelOrDirectorySendsNothing) {
  // This daemon must see no connection. It is not joined here, since join would wait for the
  // 90-second accept deadline; the destructor stops it sooner.
  DialhubDaemon daemon(Mode::kAnswer, 1);
  env_.set("NumDaemonConfig", "1");
  entry(1, "dialhub", "1", daemon.port());
  run_hooks({"OFF_HOOK", "DISPLAY 1"}, "");
  EXPECT_TRUE(error_line("rgs_channel not found"));
  EXPECT_EQ(displayed(), (Lines{"1"}));

  clear_log();
  env_.remove("01_Daemon_Active");
  run_hooks({"OFF_HOOK", "DISPLAY 2"});
  EXPECT_TRUE(error_line("Registry key 01_Daemon_Active not found"));

  clear_log();
  env_.remove("NumDaemonConfig");
  run_hooks({"OFF_HOOK", "DISPLAY 3"});
  EXPECT_TRUE(error_line("Registry key NumDaemonConfig not found"));
  EXPECT_EQ(displayed(), (Lines{"3"}));
  EXPECT_EQ(daemon.accepted(), 0);
}

// Waits the engine's full 30-second reply time-out.
TEST_F(HookTest, SilentDaemonTimesOutAndNoOtherEntryIsTried) {
  DialhubDaemon silent(Mode::kSilent, 1);
  DialhubDaemon second(Mode::kAnswer, 1);
  env_.set("NumDaemonConfig", "2");
  entry(1, "dialhub", "1", silent.port());
  entry(2, "dialhub", "1", second.port());
  auto start = std::chrono::steady_clock::now();
  run_hooks({"OFF_HOOK", "DISPLAY 1"});
  // One second below the time-out leaves room for timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
  EXPECT_TRUE(error_line("Wait Time Out. Aborting"));
  EXPECT_EQ(displayed(), (Lines{"1"}));
  // Unlike a closed connection, a time-out ends the walk. The silent daemon keeps its socket open
  // until it is destroyed, so the engine cannot mistake silence for a close.
  EXPECT_EQ(second.accepted(), 0);
  silent.join();
  EXPECT_EQ(silent.received(), (Lines{kHeader + words({1001, 3})}));
}

TEST_F(HookTest, SleepPausesAndDisplayShowsValues) {
  auto start = std::chrono::steady_clock::now();
  run_main({"SLEEP 1+1", "SLEEP 0.9", "SLEEP -3", "SLEEP y", "DISPLAY 1+2"});
  // Only the 2 seconds of SLEEP 1+1 are required, less 10 ms of tolerance; nothing is asked of the
  // time spent on 0.9 or -3. SLEEP y fails because y has no value, yet the script goes on to
  // DISPLAY.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1990));
  EXPECT_TRUE(logged("SLEEPING 2.000000 seconds"));
  EXPECT_TRUE(logged("SLEEPING 0.9 seconds"));
  EXPECT_TRUE(logged("sub_sleep: Data Formura Edit Error"));
  EXPECT_EQ(messages("subscrips").back(), "3.000000");
  EXPECT_EQ(displayed(), (Lines{"3.000000"}));
}

}  // namespace
}  // namespace macroeng_test
