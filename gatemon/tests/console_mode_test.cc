// gatemon -95 as a real process: supervision of a stand-in bridge server
// (restart with proc_rerun 1, none with 0, a wrong or missing path) and the
// signal path that asks the bridge server to terminate.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "monitor_test_util.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;
using gatemon_test::lines_starting;
using gatemon_test::standin_path;
using gatemon_test::start_gatemon;
using testsupport::ConfigEnv;
using testsupport::wait_until;

std::size_t count(const ConfigEnv& env, const std::string& needle) {
  return env.log_lines_with(needle).size();
}

std::string signal_name(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    default: return "SIGILL";
  }
}

struct TempDirHolder {
  testsupport::TempDir dir;
};

bool is_error_line(const std::string& line) { return line.find("ERROR") != std::string::npos; }

TEST(ConsoleMode, ChildThatExitsAtOnceIsRestartedAfterFiveSeconds) {
  ConfigEnv env;
  const std::string standin_log = env.dir().file("standin.log");
  env.set("gsv_execute_path", standin_path());
  env.set("proc_rerun", "1");
  auto monitor = start_gatemon(env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_MODE=exit"});
  ASSERT_TRUE(monitor->started());

  ASSERT_TRUE(wait_until([&] { return lines_starting(standin_log, "clock start").size() >= 2; }, 40s));
  // From the first child's end to the second child's start, on the clock
  // both children read.
  const auto ends = lines_starting(standin_log, "clock exit ");
  const auto starts = lines_starting(standin_log, "clock start ");
  ASSERT_FALSE(ends.empty());
  EXPECT_GE(std::stoll(starts[1].substr(12)) - std::stoll(ends[0].substr(11)), 4500);
  for (const std::string& line : lines_starting(standin_log, "start")) EXPECT_EQ(line, "start 0");
  // The child runs in a process group of its own, apart from the monitor's.
  const auto groups = lines_starting(standin_log, "pgid ");
  ASSERT_FALSE(groups.empty());
  int own = 0, parent = 0;
  ASSERT_EQ(std::sscanf(groups[0].c_str(), "pgid %d parent %d", &own, &parent), 2);
  EXPECT_NE(own, parent);

  EXPECT_GE(count(env, "Starting process " + standin_path()), 2u);
  EXPECT_GE(count(env, "Checking Registry Data = 1"), 1u);
  auto stopped = env.log_lines_with("Child Process has been stopped");
  ASSERT_FALSE(stopped.empty());
  EXPECT_TRUE(is_error_line(stopped[0]));
  EXPECT_TRUE(env.log_lines_with("Process started. pid = 0").empty());
  EXPECT_EQ(count(env, std::string(55, '=')), 2u);
  EXPECT_EQ(count(env, "Velmora Server Process Monitor version : 2001_4_13_A"), 1u);

  ASSERT_TRUE(monitor->signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
  const std::string out = monitor->stdout_text();
  EXPECT_NE(out.find("Process monitor service started as exe"), std::string::npos);
  EXPECT_NE(out.find("Signal SIGINT Detected"), std::string::npos);
  EXPECT_NE(out.find("Velmora process monitor is going down"), std::string::npos);
  EXPECT_EQ(count(env, "SENDING TERMINATE REQUEST TO THE VELMORA SERVER"), 1u);
}

// proc_rerun_delay sets the pause before a restart; a value that is not a
// whole number of seconds from 1 up gives an error line and the five seconds.
TEST(ConsoleMode, ProcRerunDelaySetsThePauseBeforeARestart) {
  struct Case {
    const char* value;
    long long at_least_ms;
    bool error_line;
  } cases[] = {{"2", 1900, false}, {"0", 4500, true}, {"soon", 4500, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ConfigEnv env;
    const std::string standin_log = env.dir().file("standin.log");
    env.set("gsv_execute_path", standin_path());
    env.set("proc_rerun", "1");
    env.set("proc_rerun_delay", c.value);
    auto monitor =
        start_gatemon(env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_MODE=exit"});
    ASSERT_TRUE(monitor->started());
    ASSERT_TRUE(
        wait_until([&] { return lines_starting(standin_log, "clock start").size() >= 2; }, 40s));
    const auto ends = lines_starting(standin_log, "clock exit ");
    const auto starts = lines_starting(standin_log, "clock start ");
    ASSERT_FALSE(ends.empty());
    EXPECT_GE(std::stoll(starts[1].substr(12)) - std::stoll(ends[0].substr(11)), c.at_least_ms);
    const auto errors = env.log_lines_with(
        "proc_rerun_delay value is not a whole number from 1 to 86400; using 5");
    EXPECT_EQ(!errors.empty(), c.error_line);
    if (!errors.empty()) {
      EXPECT_TRUE(is_error_line(errors[0]));
    }
    ASSERT_TRUE(monitor->signal(SIGINT));
    int code = -1;
    ASSERT_TRUE(monitor->wait_exit(30s, &code));
    EXPECT_EQ(code, 0);
  }
}

// proc_rerun "0", or missing, means no restart until the value becomes "1".
class NoRestart : public ::testing::TestWithParam<bool> {};

TEST_P(NoRestart, ChildIsNotRestartedUntilProcRerunBecomesOne) {
  const bool value_present = GetParam();
  ConfigEnv env;
  const std::string standin_log = env.dir().file("standin.log");
  env.set("gsv_execute_path", standin_path());
  if (value_present) env.set("proc_rerun", "0");
  env.set("proc_rerun_delay", "1");
  auto monitor = start_gatemon(env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_MODE=exit"});

  ASSERT_TRUE(wait_until([&] { return count(env, "Checking Registry Data = 0") >= 2; }, 30s));
  EXPECT_EQ(lines_starting(standin_log, "start").size(), 1u);
  EXPECT_EQ(count(env, "Starting process /"), 1u);
  EXPECT_EQ(count(env, "Registry key proc_rerun not found") >= 2, !value_present);

  env.set("proc_rerun", "1");
  ASSERT_TRUE(wait_until([&] { return lines_starting(standin_log, "start").size() >= 2; }, 30s));
  ASSERT_TRUE(monitor->signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(ProcRerun, NoRestart, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Zero" : "Missing";
                         });

TEST(ConsoleMode, WrongPathGivesPidZeroAndEndsSupervision) {
  ConfigEnv env;
  env.set("gsv_execute_path", env.dir().file("no-such-program"));
  env.set("proc_rerun", "1");
  auto monitor = start_gatemon(env, {"-95"});

  ASSERT_TRUE(wait_until([&] { return count(env, "Fatal Error. Object Wait failure") == 1; }, 20s));
  EXPECT_TRUE(is_error_line(env.log_lines_with("Fatal Error. Object Wait failure")[0]));
  EXPECT_EQ(count(env, "Process started. pid = 0"), 1u);
  // The monitor stays up without supervising until it is told to end.
  EXPECT_TRUE(monitor->running());
  ASSERT_TRUE(monitor->signal(SIGTERM));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
  EXPECT_NE(monitor->stdout_text().find("Signal SIGTERM Detected"), std::string::npos);
  EXPECT_EQ(count(env, "Starting process /"), 1u);
  EXPECT_EQ(count(env, "Checking Registry Data"), 0u);
}

TEST(ConsoleMode, MissingPathIsTriedAgainUntilItIsSet) {
  ConfigEnv env;
  env.set("proc_rerun_delay", "1");
  const std::string standin_log = env.dir().file("standin.log");
  const std::string stop_file = env.dir().file("stop");
  auto monitor = start_gatemon(env, {"-95"},
                               {"STANDIN_LOG=" + standin_log, "STANDIN_STOP_FILE=" + stop_file});
  ASSERT_TRUE(wait_until(
      [&] { return count(env, "Registry key gsv_execute_path not found") >= 2; }, 30s));
  EXPECT_EQ(count(env, "Starting process /"), 0u);

  env.set("gsv_execute_path", standin_path());
  ASSERT_TRUE(wait_until([&] { return lines_starting(standin_log, "start").size() == 1; }, 30s));
  testsupport::write_file(stop_file, "");
  ASSERT_TRUE(wait_until([&] { return lines_starting(standin_log, "end").size() == 1; }, 30s));
  ASSERT_TRUE(monitor->signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
}

// A path of the full 127 characters a value holds starts like any other: the
// child gets its arguments as a list, so no command-line buffer limits it.
TEST(ConsoleMode, PathOfTheFullValueLengthStarts) {
  ConfigEnv env;
  const std::string standin_log = env.dir().file("standin.log");
  std::string folder = env.dir().file("d");
  const std::size_t name_length = std::string("/standin").size();
  ASSERT_LT(folder.size() + name_length, 127u);
  folder += std::string(127 - name_length - folder.size(), 'd');
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string path = folder + "/standin";
  ASSERT_EQ(path.size(), 127u);
  ASSERT_EQ(::symlink(standin_path().c_str(), path.c_str()), 0);
  env.set("gsv_execute_path", path);
  env.set("proc_rerun", "0");
  auto monitor = start_gatemon(env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_MODE=exit"});
  ASSERT_TRUE(wait_until([&] { return lines_starting(standin_log, "start").size() == 1; }, 20s));
  EXPECT_EQ(lines_starting(standin_log, "start")[0], "start 0");
  ASSERT_TRUE(monitor->signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
}

// A path longer than a value holds is reported as such and never started.
TEST(ConsoleMode, PathTooLongForTheValueBufferIsReported) {
  ConfigEnv env;
  env.set("gsv_execute_path", "/" + std::string(127, 'p'));
  auto monitor = start_gatemon(env, {"-95"});
  ASSERT_TRUE(wait_until(
      [&] { return count(env, "Registry key gsv_execute_path is longer than 127 characters") >= 1; },
      20s));
  EXPECT_GE(count(env, "Registry key gsv_execute_path not found"), 1u);
  EXPECT_EQ(count(env, "Starting process /"), 0u);
  ASSERT_TRUE(monitor->signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
}

// SIGINT and SIGTERM, and the fault signals when another process sends them,
// all send the terminate request to the running child through the control
// port before the monitor ends with code 0.
class SignalStop : public ::testing::TestWithParam<int> {};

TEST_P(SignalStop, SignalSendsTerminateRequestToTheChild) {
  const int signo = GetParam();
  ConfigEnv env;
  const std::string standin_log = env.dir().file("standin.log");
  const int port = testsupport::free_port();
  env.set("gsv_execute_path", standin_path());
  env.set("proc_rerun", "1");
  env.set("gsv_procserver", std::to_string(port));
  auto monitor = start_gatemon(
      env, {"-95"}, {"STANDIN_LOG=" + standin_log, "STANDIN_CONTROL_PORT=" + std::to_string(port)});
  ASSERT_TRUE(wait_until([&] { return lines_starting(standin_log, "start").size() == 1; }, 20s));
  ASSERT_TRUE(lines_starting(standin_log, "listen failed").empty());

  ASSERT_TRUE(monitor->signal(signo));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(60s, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines_starting(standin_log, "quit QUIT_PROC").size(), 1u);
  EXPECT_EQ(count(env, "data received : OK"), 1u);
  const std::string name = signal_name(signo);
  auto detected = env.log_lines_with("Signal " + name + " Detected");
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_TRUE(is_error_line(detected[0]));
}

// The real bridge server, started by the monitor, winds down in order when
// the monitor is interrupted, and the monitor ends after it. The test process adopts the orphaned server
// (child subreaper) so that it can see its exit code.
TEST(ConsoleMode, InterruptStopsTheRealBridgeServerThroughItsControlPort) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ConfigEnv env;
  TempDirHolder savedata;
  const int control_port = testsupport::free_port();
  gatemon_test::use_real_bridge(env, control_port, savedata.dir.path(), "0");
  auto monitor = start_gatemon(env, {"-95"});
  const std::string listening = "Connection wait loop start (" + std::to_string(control_port) + ")";
  ASSERT_TRUE(wait_until([&] { return count(env, listening) == 1; }, 30s)) << env.log_text();
  auto started = env.log_lines_with("Process started. pid = ");
  ASSERT_EQ(started.size(), 1u);
  const pid_t server = static_cast<pid_t>(
      std::stoul(started[0].substr(started[0].find("pid = ") + 6), nullptr, 16));
  ASSERT_GT(server, 0);

  ASSERT_TRUE(monitor->signal(SIGINT));
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(60s, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(count(env, "detected system quit request"), 1u);
  EXPECT_EQ(count(env, "data received : OK"), 1u);

  // The monitor ended only after the server had: the server is reaped here
  // at once, or was reaped already by the monitor (its last line then stands
  // for its exit code 0).
  int status = -1;
  const pid_t got = ::waitpid(server, &status, WNOHANG);
  if (got == 0) {
    ADD_FAILURE() << "the bridge server still runs after the monitor ended";
    ::kill(server, SIGKILL);
    ::waitpid(server, &status, 0);
  } else if (got == server) {
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    EXPECT_NE(::kill(server, 0), 0);
  }
  EXPECT_EQ(count(env, "Velmora server terminated"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalStop,
                         ::testing::Values(SIGINT, SIGTERM, SIGSEGV, SIGABRT, SIGFPE, SIGILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return signal_name(info.param);
                         });

}  // namespace
