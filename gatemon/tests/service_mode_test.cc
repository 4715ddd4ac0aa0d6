// gatemon in service mode as a real process, reporting to a real
// NOTIFY_SOCKET made by the test and driven by the control signals.
#include <signal.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "monitor_test_util.h"
#include "notify_socket.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;
using gatemon_test::lines_starting;
using gatemon_test::NotifySocket;
using gatemon_test::standin_path;
using gatemon_test::start_gatemon;
using testsupport::ConfigEnv;
using testsupport::wait_until;

std::size_t count(const ConfigEnv& env, const std::string& needle) {
  return env.log_lines_with(needle).size();
}

// A monitor supervising a stand-in that runs until told through its stop
// file or its control port.
struct Service {
  // Members are initialised in this order, and the two file paths below are built from env, so env
  // has to stay above them. monitor comes last and is therefore destroyed first, while the
  // configuration and the socket still exist.
  ConfigEnv env;
  NotifySocket notify;
  std::string standin_log = env.dir().file("standin.log");
  std::string stop_file = env.dir().file("stop");
  int port = testsupport::free_port();
  std::unique_ptr<testsupport::ChildProcess> monitor;

  // Keys that a test adds, such as proc_rerun_delay, are set on env before this call. With
  // proc_rerun at 1 a child that ends is normally started again, which the pause test relies on.
  void start() {
    ASSERT_TRUE(notify.ok());
    env.set("gsv_execute_path", standin_path());
    env.set("proc_rerun", "1");
    env.set("gsv_procserver", std::to_string(port));
    monitor = start_gatemon(env, {}, {notify.env(), "STANDIN_LOG=" + standin_log,
                                      "STANDIN_STOP_FILE=" + stop_file,
                                      "STANDIN_CONTROL_PORT=" + std::to_string(port)});
    ASSERT_TRUE(monitor->started());
  }
  std::size_t starts() const { return lines_starting(standin_log, "start").size(); }
  // Ends the monitor through STOP and checks its exit code.
  void stop() {
    ASSERT_TRUE(monitor->signal(SIGTERM));
    int code = -1;
    ASSERT_TRUE(monitor->wait_exit(60s, &code));
    EXPECT_EQ(code, 0);
  }
};

TEST(ServiceMode, StartReportsThenReady) {
  Service s;
  s.start();
  const int ready = s.notify.wait_for("READY=1");
  ASSERT_GE(ready, 0);
  // Three start-pending reports with their wait hints come first.
  ASSERT_GE(ready, 3);
  // The check above guarantees that messages 0 to 2 exist. The hints are in microseconds, so
  // 5000000 extends the start timeout by five seconds.
  EXPECT_EQ(s.notify.messages()[0], "STATUS=Starting (checkpoint 1)\nEXTEND_TIMEOUT_USEC=5000000");
  EXPECT_EQ(s.notify.messages()[1], "STATUS=Starting (checkpoint 2)\nEXTEND_TIMEOUT_USEC=1000000");
  EXPECT_EQ(s.notify.messages()[2], "STATUS=Starting (checkpoint 3)\nEXTEND_TIMEOUT_USEC=5000000");
  ASSERT_TRUE(wait_until([&] { return s.starts() == 1; }, 20s));
  EXPECT_EQ(lines_starting(s.standin_log, "start")[0], "start 0");
  s.stop();
}

TEST(ServiceMode, ChildEndingWhilePausedIsRestartedOnlyAfterContinue) {
  Service s;
  // A one-second delay makes an unwanted restart show up within the four-second watch below; the
  // default of five seconds would let it slip past.
  s.env.set("proc_rerun_delay", "1");
  s.start();
  ASSERT_GE(s.notify.wait_for("READY=1"), 0);
  ASSERT_TRUE(wait_until([&] { return s.starts() == 1; }, 20s));

  ASSERT_TRUE(s.monitor->signal(SIGUSR1));
  int paused = s.notify.wait_for("STATUS=Paused");
  // The message before this one is read next, so index 0 would not do.
  ASSERT_GE(paused, 1);
  EXPECT_EQ(s.notify.messages()[paused - 1], "STATUS=Pausing");
  EXPECT_EQ(count(s.env, "Gatemon pause"), 1u);

  // The running child keeps running; once it ends, nothing happens while
  // the service stays paused (a restart would come a second later).
  testsupport::write_file(s.stop_file, "");
  ASSERT_TRUE(wait_until([&] { return lines_starting(s.standin_log, "end").size() == 1; }, 20s));
  ::unlink(s.stop_file.c_str());
  // The stop file is already removed, or the child started after the continue would find it and
  // end as well. This wait is meant to run its full four seconds.
  EXPECT_FALSE(wait_until([&] { return s.starts() > 1; }, 4s));
  // The child's end is not even logged during the pause.
  EXPECT_EQ(count(s.env, "Child Process has been stopped"), 0u);

  // A second pause only reports the paused state again.
  ASSERT_TRUE(s.monitor->signal(SIGUSR1));
  // Searching from paused + 1 skips the first pause report, which would otherwise match at once.
  ASSERT_GE(s.notify.wait_for("STATUS=Paused", paused + 1), paused + 1);
  EXPECT_EQ(count(s.env, "Gatemon pause"), 1u);

  ASSERT_TRUE(s.monitor->signal(SIGUSR2));
  // The READY=1 of the start lies before paused and must not match. If the first pause report is
  // message 5, the repeated one is 6, "Continuing" is 7 and the READY=1 found here is 8.
  int resumed = s.notify.wait_for("READY=1", paused + 1);
  ASSERT_GE(resumed, 1);
  EXPECT_EQ(s.notify.messages()[resumed - 1], "STATUS=Continuing");
  EXPECT_EQ(count(s.env, "Gatemon resume"), 1u);
  ASSERT_TRUE(wait_until([&] { return s.starts() == 2; }, 30s));
  s.stop();
}

TEST(ServiceMode, ControlsThatDoNotApplyReportTheLastStateAgain) {
  Service s;
  s.start();
  const int ready = s.notify.wait_for("READY=1");
  ASSERT_GE(ready, 0);
  // CONTINUE while running and INTERROGATE: the running state again.
  ASSERT_TRUE(s.monitor->signal(SIGUSR2));
  const int again = s.notify.wait_for("READY=1", ready + 1);
  ASSERT_GT(again, ready);
  EXPECT_EQ(s.notify.messages()[again], "READY=1\nSTATUS=Running");
  ASSERT_TRUE(s.monitor->signal(SIGHUP));
  // The answer to SIGHUP is also a READY=1 message, so only a search past the previous answer
  // proves that a new one came.
  ASSERT_GT(s.notify.wait_for("READY=1", again + 1), again);
  EXPECT_EQ(count(s.env, "Gatemon resume"), 0u);
  EXPECT_TRUE(s.monitor->running());
  s.stop();
}

TEST(ServiceMode, StopSendsTerminateRequestBeforeStopping) {
  Service s;
  s.start();
  ASSERT_GE(s.notify.wait_for("READY=1"), 0);
  ASSERT_TRUE(wait_until([&] { return s.starts() == 1; }, 20s));
  // If the child could not listen on its control port, the test ends here instead of failing later
  // over a missing request.
  ASSERT_TRUE(lines_starting(s.standin_log, "listen failed").empty());

  ASSERT_TRUE(s.monitor->signal(SIGTERM));
  ASSERT_GE(s.notify.wait_for("STOPPING=1", 0, 60s), 0);
  // The child had the request (and answered) before the stop was reported.
  EXPECT_EQ(lines_starting(s.standin_log, "quit QUIT_PROC").size(), 1u);
  int code = -1;
  ASSERT_TRUE(s.monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
  // The datagram stays queued in the test's socket, so it can still be read after the monitor has
  // exited.
  EXPECT_GE(s.notify.wait_for("STATUS=Stopped (exit code 0)", 0, 5s), 0);
  EXPECT_EQ(count(s.env, "data received : OK"), 1u);
  EXPECT_EQ(count(s.env, "Process Monitor detected Stop request"), 1u);
  EXPECT_EQ(count(s.env, "Process Monitor terminate"), 1u);
  EXPECT_EQ(count(s.env, "Process monitor stopped"), 1u);
}

TEST(ServiceMode, StopEndsTheServiceEvenWhenTheBridgeCannotBeReached) {
  ConfigEnv env;
  NotifySocket notify;
  ASSERT_TRUE(notify.ok());
  const std::string standin_log = env.dir().file("standin.log");
  const int port = testsupport::free_port();  // nothing listens there
  env.set("gsv_execute_path", standin_path());
  env.set("proc_rerun", "0");
  env.set("gsv_procserver", std::to_string(port));
  auto monitor = start_gatemon(env, {}, {notify.env(), "STANDIN_LOG=" + standin_log,
                                         "STANDIN_MODE=exit"});
  ASSERT_GE(notify.wait_for("READY=1"), 0);
  ASSERT_TRUE(monitor->signal(SIGTERM));
  ASSERT_GE(notify.wait_for("STOPPING=1", 0, 60s), 0);
  // Five failed attempts, then a single line for giving up; the 60 seconds above leave room for
  // all of them.
  EXPECT_EQ(count(env, "connect error"), 5u);
  EXPECT_EQ(count(env, "Connection to relaybox failed"), 1u);
  int code = -1;
  ASSERT_TRUE(monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(count(env, "Process monitor stopped"), 1u);
}

TEST(ServiceMode, StopWhilePausedStillEndsTheService) {
  Service s;
  s.start();
  ASSERT_GE(s.notify.wait_for("READY=1"), 0);
  ASSERT_TRUE(wait_until([&] { return s.starts() == 1; }, 20s));
  ASSERT_TRUE(s.monitor->signal(SIGUSR1));
  ASSERT_GE(s.notify.wait_for("STATUS=Paused"), 0);
  s.stop();
  // The pause does not end the child, so the stop still has to send it the terminate request.
  EXPECT_EQ(lines_starting(s.standin_log, "quit QUIT_PROC").size(), 1u);
}

TEST(ServiceMode, LostNotifySocketEndsTheService) {
  Service s;
  s.start();
  ASSERT_GE(s.notify.wait_for("READY=1"), 0);
  ASSERT_TRUE(wait_until([&] { return s.starts() == 1; }, 20s));
  s.notify.shut();
  // SIGHUP makes the monitor report its state; with the socket gone that report fails, and the
  // failure ends the service with code 0.
  ASSERT_TRUE(s.monitor->signal(SIGHUP));
  int code = -1;
  ASSERT_TRUE(s.monitor->wait_exit(30s, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(count(s.env, "Process Monitor detected Stop request"), 1u);
  // The child was not asked to terminate and is ended here by its stop file.
  EXPECT_TRUE(lines_starting(s.standin_log, "quit").empty());
  // The child outlives the monitor here, so without this file it would keep running after the
  // test.
  testsupport::write_file(s.stop_file, "");
  EXPECT_TRUE(wait_until([&] { return lines_starting(s.standin_log, "end").size() == 1; }, 20s));
}

TEST(ServiceMode, WithoutNotifySocketTheServiceCannotStart) {
  ConfigEnv env;
  env.set("gsv_execute_path", standin_path());
  auto monitor = start_gatemon(env, {});
  // Starts at 0 so that the check below passes only if a non-zero exit code was really stored.
  int code = 0;
  ASSERT_TRUE(monitor->wait_exit(20s, &code));
  EXPECT_NE(code, 0);
  auto fatal = env.log_lines_with("Fatal Error : In StartServiceCtrlDispatcher");
  ASSERT_EQ(fatal.size(), 1u);
  // This line is logged as NORML although its text says fatal, unlike the failure lines that the
  // console tests expect to hold ERROR.
  EXPECT_NE(fatal[0].find("NORML"), std::string::npos);
  EXPECT_EQ(count(env, "Starting process /"), 0u);
}

}  // namespace
