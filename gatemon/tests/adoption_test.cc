// A monitor that dies (SIGKILL) leaves the real bridge server running; a new
// monitor adopts it instead of starting a second one, shows its figures in
// the service status line, restarts it five seconds after it ends, and stops
// it through the control port. The test process is the child subreaper, so
// it reaps the orphaned bridge servers and sees their exit codes.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "monitor_test_util.h"
#include "notify_socket.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;
using gatemon_test::NotifySocket;
using gatemon_test::start_gatemon;
using testsupport::ConfigEnv;
using testsupport::wait_until;

std::size_t count(const ConfigEnv& env, const std::string& needle) {
  return env.log_lines_with(needle).size();
}

// The process ids of the "Process started. pid = %x" lines, in order.
std::vector<pid_t> started_pids(const ConfigEnv& env) {
  std::vector<pid_t> pids;
  for (const std::string& line : env.log_lines_with("Process started. pid = ")) {
    pids.push_back(static_cast<pid_t>(std::stoul(line.substr(line.find("pid = ") + 6), nullptr, 16)));
  }
  return pids;
}

// Reaps an orphaned bridge server; its exit code, or -1 when it did not end.
int reap(pid_t pid) {
  int status = -1;
  if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 90s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(MonitorAdoption, RestartedMonitorAdoptsTheRunningBridgeAndStopsIt) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ConfigEnv env;
  testsupport::TempDir savedata;
  const int control_port = testsupport::free_port();
  gatemon_test::use_real_bridge(env, control_port, savedata.path(), "1");
  const std::string listening = "Connection wait loop start (" + std::to_string(control_port) + ")";

  NotifySocket first_notify;
  ASSERT_TRUE(first_notify.ok());
  auto first = start_gatemon(env, {}, {first_notify.env()});
  ASSERT_TRUE(wait_until([&] { return count(env, listening) == 1; }, 30s)) << env.log_text();
  ASSERT_EQ(1u, started_pids(env).size());
  const pid_t bridge = started_pids(env)[0];
  // The status line shows the bridge's figures once it answers.
  EXPECT_GE(first_notify.wait_for("STATUS=Running: 0 sessions, cache 0 queued", 0, 30s), 0);

  // The monitor dies; the bridge server goes on alone.
  ASSERT_TRUE(first->signal(SIGKILL));
  int code = -1;
  ASSERT_TRUE(first->wait_exit(30s, &code));
  EXPECT_EQ(128 + SIGKILL, code);
  EXPECT_EQ(0, ::kill(bridge, 0));

  // A new monitor adopts it: no second start, no port conflict.
  NotifySocket second_notify;
  ASSERT_TRUE(second_notify.ok());
  auto second = start_gatemon(env, {}, {second_notify.env()});
  char adopted[96];
  std::snprintf(adopted, sizeof adopted, "Bridge server already running. pid = %x,",
                static_cast<unsigned>(bridge));
  ASSERT_TRUE(wait_until([&] { return count(env, adopted) == 1; }, 30s)) << env.log_text();
  EXPECT_GE(second_notify.wait_for("STATUS=Running: 0 sessions", 0, 30s), 0);
  EXPECT_EQ(1u, started_pids(env).size());
  EXPECT_EQ(0u, count(env, "Bind Error"));

  // The adopted bridge ends on its own: the monitor notices and starts a new
  // one after the usual pause.
  ASSERT_EQ("00002OK", [&] {
    int fd = testsupport::connect_loopback(control_port);
    testsupport::send_all(fd, "00009QUIT_PROC");
    std::string reply = testsupport::recv_until_close(fd, 30s);
    ::close(fd);
    return reply;
  }());
  EXPECT_EQ(0, reap(bridge));
  ASSERT_TRUE(wait_until([&] { return count(env, listening) == 2; }, 60s)) << env.log_text();
  EXPECT_EQ(1u, count(env, "Child Process has been stopped"));
  ASSERT_EQ(2u, started_pids(env).size());
  const pid_t restarted = started_pids(env)[1];

  // Stopping the service stops that bridge through its control port.
  ASSERT_TRUE(second->signal(SIGTERM));
  ASSERT_TRUE(second->wait_exit(60s, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(2u, count(env, "detected system quit request"));
  EXPECT_EQ(0, reap(restarted));
}

// A monitor that finds the control port answered by something that is not a
// bridge server (no process id in its answer) starts the bridge server as
// before.
TEST(MonitorAdoption, AnswerWithoutProcessIdIsNotAdopted) {
  ConfigEnv env;
  const std::string standin_log = env.dir().file("standin.log");
  testsupport::LoopbackListener other;
  ASSERT_GE(other.fd(), 0);
  env.set("gsv_execute_path", gatemon_test::standin_path());
  env.set("proc_rerun", "0");
  env.set("gsv_procserver", std::to_string(other.port()));
  auto monitor = start_gatemon(env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_MODE=exit"});
  // The monitor asks; the peer answers NG.
  int fd = other.accept_one(30s);
  ASSERT_GE(fd, 0);
  EXPECT_EQ("00006STATUS", testsupport::recv_exact(fd, 11, 30s));
  testsupport::send_all(fd, "00002NG");
  ::close(fd);
  ASSERT_TRUE(wait_until(
      [&] { return gatemon_test::lines_starting(standin_log, "start").size() == 1; }, 30s));
  EXPECT_EQ(0u, count(env, "already running"));
  ASSERT_TRUE(monitor->signal(SIGKILL));
}

}  // namespace
