// Rconnect over a daemon directory in a private configuration file, with real
// loopback listeners standing in for the daemons.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fd_count.h"
#include "tcplink.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"

namespace {

using testsupport::ConfigEnv;
using testsupport::LoopbackListener;

// Every field is text, so a test can store values that are not numbers or are out of range. Tests
// fill it by position, so the field order matters.
struct Entry {
  std::string name, data_source, active, host, port;
};

class Rconnect_ : public ::testing::Test {
 protected:
  // Writes one directory entry as five keys sharing a numbered prefix. The number is padded to at
  // least two digits but never cut: 1 gives "01_Daemon_Name", 1000 gives "1000_Daemon_Name".
  void set_entry(int n, const Entry& e) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d_", n);
    std::string p = prefix;
    env_.set(p + "Daemon_Name", e.name);
    env_.set(p + "Data_Source", e.data_source);
    env_.set(p + "Daemon_Active", e.active);
    env_.set(p + "Daemon_Host", e.host);
    env_.set(p + "Daemon_Port", e.port);
  }
  // Counts over the whole test so far, so a test that calls Rconnect several times sees the sum.
  size_t lines(const std::string& text) { return env_.log_lines_with(text).size(); }

  // Checks that sock is connected to listener: bytes sent arrive there.
  void expect_connected_to(int sock, LoopbackListener& listener) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its log checks.
    ASSERT_GE(sock, 0);
    int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(sub_send(sock, "hello", 5), 0);
    EXPECT_EQ(testsupport::recv_exact(peer, 5), "hello");
    ::close(peer);
    ::close(sock);
  }

  // The test framework builds a new fixture for each test, so settings made through it are set up
  // anew each time.
  ConfigEnv env_;
};

TEST_F(Rconnect_, SkipsOtherDaemonAndConnectsToMatchingEntry) {
  LoopbackListener other, daemon;
  env_.set("NumDaemonConfig", "2");
  // Differs from entry 2 only in name and port, so the name alone must rule it out.
  set_entry(1, {"dialhub", "A", "1", "127.0.0.1", std::to_string(other.port())});
  set_entry(2, {"rdaemon", "A", "1", "127.0.0.1", std::to_string(daemon.port())});
  int sock = Rconnect("A");
  expect_connected_to(sock, daemon);
  // No wait is needed: Rconnect has returned, so a connection it had made here would already be
  // queued.
  EXPECT_EQ(other.accept_one(std::chrono::milliseconds(0)), -1);
  EXPECT_EQ(lines("entry table 1 is not for rdaemon"), 1u);
  EXPECT_EQ(lines("Rdaemon found at sector 2"), 1u);
  EXPECT_EQ(lines("Right & Active R-Daemon entry found at sector 2"), 1u);
  EXPECT_EQ(lines("Connecting to the rdaemon 127.0.0.1 - " + std::to_string(daemon.port())), 1u);
  EXPECT_EQ(lines("Connect complete. function complete"), 1u);
  EXPECT_EQ(lines("No Active Rdaemon entry found"), 0u);
}

TEST_F(Rconnect_, InactiveEntryIsSkipped) {
  LoopbackListener daemon;
  env_.set("NumDaemonConfig", "2");
  set_entry(1, {"dialhub", "A", "1", "127.0.0.1", "1"});
  // The listener is live and name and source match, so only the "0" can cause the failure.
  set_entry(2, {"rdaemon", "A", "0", "127.0.0.1", std::to_string(daemon.port())});
  EXPECT_EQ(Rconnect("A"), -1);
  auto inactive = env_.log_lines_with("R-Daemon 2 is not active");
  ASSERT_EQ(inactive.size(), 1u);
  EXPECT_NE(inactive[0].find("ERROR"), std::string::npos);
  EXPECT_EQ(lines("No Active Rdaemon entry found"), 1u);
  EXPECT_EQ(daemon.accept_one(std::chrono::milliseconds(0)), -1);
}

TEST_F(Rconnect_, RefusingDaemonFallsThroughToTheNext) {
  LoopbackListener daemon;
  int refusing = testsupport::free_port();
  env_.set("NumDaemonConfig", "2");
  set_entry(1, {"rdaemon", "A", "1", "127.0.0.1", std::to_string(refusing)});
  // Also shows that an active value other than "1" is accepted and that the host may be a name.
  set_entry(2, {"rdaemon", "A", "2", "localhost", std::to_string(daemon.port())});
  // Taken after the listener is open, so its descriptor is in both counts and the failed first
  // attempt must leave none behind.
  int before = tcplink_test::open_fd_count();
  int sock = Rconnect("A");
  // Must run before expect_connected_to, which closes the socket.
  EXPECT_EQ(tcplink_test::open_fd_count(), before + 1);  // only the returned socket
  expect_connected_to(sock, daemon);
  auto failed = env_.log_lines_with("Connecting to the rdaemon 127.0.0.1 " +
                                    std::to_string(refusing) + " failed");
  ASSERT_EQ(failed.size(), 1u);
  // The failed attempt is logged as an error even though the call as a whole succeeds.
  EXPECT_NE(failed[0].find("ERROR"), std::string::npos);
  EXPECT_EQ(lines("Connect complete. function complete"), 1u);
}

TEST_F(Rconnect_, UnservedDataSourceOrOtherCaseOfNameFails) {
  env_.set("NumDaemonConfig", "3");
  set_entry(1, {"rdaemon", "A", "1", "127.0.0.1", "1"});
  // The only entry serving B has its name in capitals; the name comparison is case-sensitive, so
  // it is passed over before its source matters.
  set_entry(2, {"RDAEMON", "B", "1", "127.0.0.1", "1"});
  set_entry(3, {"rdaemon", "C", "1", "127.0.0.1", "1"});
  EXPECT_EQ(Rconnect("B"), -1);
  EXPECT_EQ(lines("Acceptable data source not matched (A) "), 1u);
  EXPECT_EQ(lines("Acceptable data source not matched (C) "), 1u);
  EXPECT_EQ(lines("entry table 2 is not for rdaemon"), 1u);
  // Checked before the null call below, so it covers the first search alone.
  EXPECT_EQ(lines("No Active Rdaemon entry found"), 1u);
  EXPECT_EQ(Rconnect(nullptr), -1);
}

TEST_F(Rconnect_, MissingEntryCountFailsAtOnce) {
  // A usable name and source are present, but without the count the entry is never looked at.
  set_entry(1, {"rdaemon", "A", "1", "127.0.0.1", "1"});
  EXPECT_EQ(Rconnect("A"), -1);
  auto missing = env_.log_lines_with("Registry key NumDaemonConfig not found");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("ERROR"), std::string::npos);
  // Tells this early failure apart from a search that ran and matched nothing.
  EXPECT_EQ(lines("No Active Rdaemon entry found"), 0u);
  EXPECT_EQ(lines("Rdaemon found"), 0u);
}

// Broken entries are each skipped; the one good entry behind them is used.
TEST_F(Rconnect_, BrokenEntriesAreSkipped) {
  LoopbackListener daemon;
  const std::string long_value(300, 'h');  // longer than the 128-byte value buffer
  // The good entry comes last, so reaching it proves that none of the eight before it ended the
  // search.
  env_.set("NumDaemonConfig", "9");
  set_entry(1, {"rdaemon", "A", "", "127.0.0.1", "1"});                // empty active
  set_entry(2, {"rdaemon", "A", "yes", "127.0.0.1", "1"});             // non-numeric active
  set_entry(3, {"rdaemon", "A", "1", "127.0.0.1", "99999"});           // absurd port
  set_entry(4, {"rdaemon", "A", "1", "127.0.0.1", "port"});            // non-numeric port
  set_entry(5, {"rdaemon", "A", "1", long_value, "1"});                // host too long
  set_entry(6, {"rdaemon", "A", "1", "127.0.0.1", "-80"});             // negative port
  set_entry(7, {"rdaemon", "A", "1", "127.0.0.1", "99999999999999"});  // beyond int
  // With only the name set, the entry passes the name check and stops at the data source read.
  env_.set("08_Daemon_Name", "rdaemon");                               // values missing
  set_entry(9, {"rdaemon", "A", "1", "127.0.0.1", std::to_string(daemon.port())});
  int sock = Rconnect("A");
  expect_connected_to(sock, daemon);
  // Empty and non-numeric flags are both treated as inactive, not as errors that end the search.
  EXPECT_EQ(lines("R-Daemon 1 is not active"), 1u);
  EXPECT_EQ(lines("R-Daemon 2 is not active"), 1u);
  EXPECT_EQ(lines("Connecting to the rdaemon 127.0.0.1 99999 failed"), 1u);
  // The text "port" reads as 0, and the connection attempt then fails.
  EXPECT_EQ(lines("Connecting to the rdaemon 127.0.0.1 0 failed"), 1u);
  // An overlong value is reported as a missing key; it is not cut to fit and tried as a host.
  EXPECT_EQ(lines("Registry key 05_Daemon_Host not found"), 1u);
  EXPECT_EQ(lines("Connecting to the rdaemon 127.0.0.1 -80 failed"), 1u);
  // 99999999999999 is clamped to the largest int instead of wrapping to some other port.
  EXPECT_EQ(lines("Connecting to the rdaemon 127.0.0.1 2147483647 failed"), 1u);
  EXPECT_EQ(lines("Registry key 08_Data_Source not found"), 1u);
  EXPECT_EQ(lines("Right & Active R-Daemon entry found at sector 9"), 1u);
}

TEST_F(Rconnect_, LargeOrNegativeEntryCounts) {
  LoopbackListener daemon;
  // Entries 1 to 999 do not exist; each must be passed over to reach the last.
  env_.set("NumDaemonConfig", "1000");
  set_entry(1000, {"rdaemon", "A", "1", "127.0.0.1", std::to_string(daemon.port())});
  int sock = Rconnect("A");
  expect_connected_to(sock, daemon);
  EXPECT_EQ(lines("Registry key 999_Daemon_Name not found"), 1u);
  EXPECT_EQ(lines("Rdaemon found at sector 1000"), 1u);

  // Entry 1000 is still configured, so these failures come from the count alone. "none" behaves
  // like 0, unlike an absent count, which fails with its own message.
  for (const char* count : {"-5", "0", "none"}) {
    SCOPED_TRACE(count);
    env_.set("NumDaemonConfig", count);
    EXPECT_EQ(Rconnect("A"), -1);
  }
  // One line for each of the three counts; the successful call above added none.
  EXPECT_EQ(lines("No Active Rdaemon entry found"), 3u);
}

}  // namespace
