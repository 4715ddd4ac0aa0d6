// The monitor's stop of a bridge server, with the test process in the
// bridge server's place: it holds the instance lock of the configuration
// (so the monitor adopts it) and plays its control port. A terminate
// request that gets no reply is sent again while the lock is held, and the
// monitor ends only once the lock is given back, or when proc_stop_wait has
// passed without that (the bridge server is then left running, never
// killed).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

#include "instance_lock/instance_lock.h"
#include "monitor_test_util.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;
using gatemon_test::start_gatemon;
using testsupport::ConfigEnv;
using testsupport::wait_until;

std::size_t count(const ConfigEnv& env, const std::string& needle) {
  return env.log_lines_with(needle).size();
}

struct Case {
  const char* name;
  const char* stop_wait;    // proc_stop_wait, or nullptr for none
  bool release_lock;        // the stand-in bridge ends after its reply
  const char* final_line;   // the monitor's last word on the bridge
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MonitorStop : public ::testing::TestWithParam<Case> {};

TEST_P(MonitorStop, TerminateRequestIsSentAgainAndTheMonitorWaitsForTheLock) {
  const Case& c = GetParam();
  ConfigEnv env;
  testsupport::TempDir savedata;
  testsupport::LoopbackListener control;
  ASSERT_GE(control.fd(), 0);
  env.set("gsv_execute_path", gatemon_test::standin_path());
  env.set("proc_rerun", "1");
  env.set("gsv_procserver", std::to_string(control.port()));
  env.set("savedata", savedata.path());
  if (c.stop_wait != nullptr) env.set("proc_stop_wait", c.stop_wait);

  auto lock = std::make_unique<instance_lock::InstanceLock>();
  pid_t holder = 0;
  std::string error;
  ASSERT_EQ(instance_lock::InstanceLock::Result::kTaken,
            lock->take(instance_lock::configured_location(), &holder, &error))
      << error;

  auto monitor = start_gatemon(env, {"-95"});
  char adopted[96];
  std::snprintf(adopted, sizeof adopted, "Bridge server already running. pid = %x,",
                static_cast<unsigned>(::getpid()));
  ASSERT_TRUE(wait_until([&] { return count(env, adopted) == 1; }, 30s)) << env.log_text();

  ASSERT_TRUE(monitor->signal(SIGINT));
  // The first request is cut off without a reply; the bridge still holds
  // its lock, so the monitor asks again on a new connection.
  int first = control.accept_one(30s);
  ASSERT_GE(first, 0);
  EXPECT_EQ("00009QUIT_PROC", testsupport::recv_exact(first, 14, 30s));
  ::close(first);
  int second = control.accept_one(30s);
  ASSERT_GE(second, 0);
  EXPECT_EQ("00009QUIT_PROC", testsupport::recv_exact(second, 14, 30s));
  ASSERT_TRUE(testsupport::send_all(second, "00002OK"));
  ::close(second);
  EXPECT_EQ(1u, count(env, "terminate request again"));
  ASSERT_TRUE(wait_until([&] { return count(env, "data received : OK") == 1; }, 30s));

  if (c.release_lock) {
    // Answered, but the bridge has not ended: the monitor is still there.
    EXPECT_TRUE(monitor->running());
    lock.reset();
  }
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(120s, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(1u, count(env, c.final_line)) << env.log_text();
}

// A stop that comes while the bridge server is down, between two starts:
// the terminate request finds nobody (about 15 seconds of connection
// attempts), and no bridge server is started meanwhile.
TEST(MonitorStopping, NoBridgeIsStartedWhileTheMonitorStops) {
  ConfigEnv env;
  const std::string standin_log = env.dir().file("standin.log");
  env.set("gsv_execute_path", gatemon_test::standin_path());
  env.set("proc_rerun", "1");
  env.set("gsv_procserver", std::to_string(testsupport::free_port()));
  auto monitor = start_gatemon(env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_MODE=exit"});
  ASSERT_TRUE(wait_until([&] { return count(env, "Child Process has been stopped") == 1; }, 30s));
  ASSERT_TRUE(monitor->signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(120s, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(1u, count(env, "Connection to relaybox failed"));
  EXPECT_EQ(1u, gatemon_test::lines_starting(standin_log, "start").size());
  EXPECT_EQ(1u, count(env, "Process started. pid = "));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MonitorStop,
    ::testing::Values(Case{"BridgeEnds", nullptr, true, "has ended"},
                      Case{"BridgeOutlastsTheLimit", "6", false,
                           "still running at the end of proc_stop_wait; left running"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
