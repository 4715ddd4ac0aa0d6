// A monitor that dies (SIGKILL) leaves the real bridge server running; a new
// monitor finds it holding its instance lock and adopts it instead of
// starting a second one (also when the bridge cannot answer on its control
// port), shows its figures in the service status line, restarts it five
// seconds after it ends, and stops it through the control port, ending only
// after it. The test process is the child subreaper, so it reaps the
// orphaned bridge servers and sees their exit codes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

// True when `pid` has ended by now, without waiting: reaped here (the test
// is the child subreaper; *exit_code is then its exit code) or reaped
// already by the monitor that started it (*exit_code stays -1). False while
// it still runs.
bool ended_now(pid_t pid, int* exit_code) {
  *exit_code = -1;
  int status = 0;
  pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == pid) {
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  if (got == 0) return false;
  return ::kill(pid, 0) != 0;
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

  // Stopping the service stops that bridge through its control port, and
  // the service ends after it (having reaped its own child: the bridge's
  // last line stands for its exit code).
  ASSERT_TRUE(second->signal(SIGTERM));
  ASSERT_TRUE(second->wait_exit(60s, &code));
  EXPECT_EQ(0, code);
  EXPECT_EQ(2u, count(env, "detected system quit request"));
  int restarted_code = -1;
  const bool restarted_ended = ended_now(restarted, &restarted_code);
  EXPECT_TRUE(restarted_ended);
  EXPECT_EQ(2u, count(env, "Velmora server terminated"));
  if (!restarted_ended) reap(restarted);
}

// Opens `n` connections to the loopback `port` without waiting for any of
// them to be accepted (a listener that does not accept leaves them in its
// queue, or unanswered). Returns their sockets.
std::vector<int> flood(int port, int n) {
  std::vector<int> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockets.push_back(fd);
  }
  return sockets;
}

// A bridge server that cannot answer at all (stopped, its control port
// flooded with silent connections) still holds its lock: a new monitor
// adopts it and starts no second one. Stopping that monitor returns only
// after the bridge server has ended.
TEST(MonitorAdoption, AdoptsThroughTheLockWhileTheControlPortCannotAnswer) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ConfigEnv env;
  testsupport::TempDir savedata;
  const int control_port = testsupport::free_port();
  gatemon_test::use_real_bridge(env, control_port, savedata.path(), "1");
  const std::string listening = "Connection wait loop start (" + std::to_string(control_port) + ")";
  auto first = start_gatemon(env, {"-95"});
  ASSERT_TRUE(wait_until([&] { return count(env, listening) == 1; }, 30s)) << env.log_text();
  ASSERT_EQ(1u, started_pids(env).size());
  const pid_t bridge = started_pids(env)[0];
  ASSERT_TRUE(first->signal(SIGKILL));
  int code = -1;
  ASSERT_TRUE(first->wait_exit(30s, &code));

  // The bridge server cannot answer: stopped, and its port flooded.
  ASSERT_EQ(0, ::kill(bridge, SIGSTOP));
  std::vector<int> silent = flood(control_port, 600);
  EXPECT_EQ(600u, silent.size());

  NotifySocket notify;
  ASSERT_TRUE(notify.ok());
  auto second = start_gatemon(env, {}, {notify.env()});
  char adopted[96];
  std::snprintf(adopted, sizeof adopted, "Bridge server already running. pid = %x,",
                static_cast<unsigned>(bridge));
  const bool adopted_it = wait_until([&] { return count(env, adopted) == 1; }, 30s);
  ::kill(bridge, SIGCONT);
  for (int fd : silent) ::close(fd);
  if (!adopted_it) {
    // Not adopted: the bridge this test started is ended here, not left.
    second->signal(SIGKILL);
    ::kill(bridge, SIGKILL);
    reap(bridge);
  }
  ASSERT_TRUE(adopted_it) << env.log_text();
  EXPECT_EQ(1u, started_pids(env).size());
  EXPECT_EQ(1u, count(env, "Velmora Server ersion"));
  EXPECT_EQ(0u, count(env, "Bind Error"));
  EXPECT_GE(notify.wait_for("READY=1", 0, 30s), 0);

  // The stop: the monitor ends only after the bridge server it watches.
  ASSERT_TRUE(second->signal(SIGTERM));
  ASSERT_TRUE(second->wait_exit(120s, &code));
  EXPECT_EQ(0, code);
  int bridge_code = -1;
  const bool ended = ended_now(bridge, &bridge_code);
  EXPECT_TRUE(ended);
  EXPECT_EQ(0, bridge_code);
  EXPECT_EQ(1u, count(env, "Velmora server terminated"));
  EXPECT_EQ(1u, started_pids(env).size());
  if (!ended) reap(bridge);
}

// A program other than the bridge server on the control port (it holds no
// bridge lock) neither answers for a bridge server nor keeps the monitor
// from starting one.
TEST(MonitorAdoption, ForeignListenerOnTheControlPortDoesNotStopTheStart) {
  ConfigEnv env;
  const std::string standin_log = env.dir().file("standin.log");
  testsupport::LoopbackListener other;
  ASSERT_GE(other.fd(), 0);
  env.set("gsv_execute_path", gatemon_test::standin_path());
  env.set("proc_rerun", "0");
  env.set("gsv_procserver", std::to_string(other.port()));
  auto monitor = start_gatemon(env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_MODE=exit"});
  ASSERT_TRUE(wait_until(
      [&] { return gatemon_test::lines_starting(standin_log, "start").size() == 1; }, 30s));
  EXPECT_EQ(0u, count(env, "already running"));
  ASSERT_TRUE(monitor->signal(SIGKILL));
}

}  // namespace
