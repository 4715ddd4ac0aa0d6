// The control port, the signals and the start-up failures of a running
// gatesrv: each ends in the orderly shutdown (or the signal path) with exit
// code 0.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/child_process.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

class GatesrvControl : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.use_sqlite(2);
    bridge.sql({"CREATE TABLE member (id INTEGER, name TEXT)",
                "INSERT INTO member VALUES (1, 'alpha')"});
  }
  Frames count_query() { return bridge.request("SELECT,0,0,select count(*) from member").frames; }
  Bridge bridge;
};

TEST_F(GatesrvControl, QuitProcShutsDownInOrder) {
  ASSERT_TRUE(bridge.start());
  ASSERT_EQ((Frames{"OK:1", "OK;"}), count_query());
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  auto loop_lines = bridge.config().log_lines_with("System Termination Loop");
  ASSERT_FALSE(loop_lines.empty());
  EXPECT_NE(std::string::npos, loop_lines.front().find("cmd:0)"));
  EXPECT_NE(std::string::npos, loop_lines.back().find("(cmv:0, cli:0, cmd:0)"));
  for (const char* line : {"detected system quit request", "Internal process server main thread terminated",
                           "Client request server detected terminate request",
                           "Velmora server detected terminate request", "ODBC datasource 0 logged off",
                           "ODBC datasource 1 logged off", "Velmora server terminated"}) {
    EXPECT_EQ(1u, bridge.count_log(line)) << line;
  }
  // The shutdown lines follow the termination loop.
  std::string log = bridge.config().log_text();
  EXPECT_LT(log.rfind("System Termination Loop"), log.find("Queue backup start"));
  EXPECT_LT(log.find("Queue backup start"), log.find("ODBC datasource 0 logged off"));
  // The data-source lines never show the password.
  EXPECT_EQ(std::string::npos, log.find("secret-pw"));
  EXPECT_EQ(std::string::npos, bridge.process()->stdout_text().find("secret-pw"));
}

TEST_F(GatesrvControl, OtherFramesAreAnsweredNGAndTheServerGoesOn) {
  ASSERT_TRUE(bridge.start());
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"PING", "00004PING"},
      {"not a number", "abcdeQUIT_PROC"},
      {"zero length", "00000"},
      {"lower case", "00009quit_proc"},
      {"too long for the buffer", "01100QUIT_PROC" + std::string(1091, 'x')},
      {"line break in the text", std::string("00016PING\nforged\rline")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ("00002NG", bridge.control(c.bytes)) << c.name;
    EXPECT_TRUE(bridge.running()) << c.name;
    EXPECT_EQ((Frames{"OK:1", "OK;"}), count_query()) << c.name;
  }
  EXPECT_TRUE(bridge.wait_log("data received from procmon : PING"));
  // A peer cannot start a log line of its own: its line breaks are shown
  // escaped inside the line that quotes it.
  EXPECT_TRUE(bridge.wait_log("data received from procmon : PING\\nforged\\rline"));
  for (const std::string& line : bridge.config().log_lines_with("forged")) {
    EXPECT_NE(std::string::npos, line.find("data received from procmon : PING\\nforged")) << line;
  }
  // Only the first nine bytes are compared.
  EXPECT_EQ("00002OK", bridge.control("00012QUIT_PROC+++"));
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST_F(GatesrvControl, ControlPortListensOnLoopbackOnly) {
  ASSERT_TRUE(bridge.start());
  FILE* tcp = std::fopen("/proc/net/tcp", "r");
  ASSERT_NE(nullptr, tcp);
  char line[512];
  char control[16], client[16];
  std::snprintf(control, sizeof control, ":%04X", bridge.control_port());
  std::snprintf(client, sizeof client, ":%04X", bridge.client_port());
  std::string control_local, client_local;
  while (std::fgets(line, sizeof line, tcp) != nullptr) {
    std::string text = line;
    // Listening sockets have state 0A; the local address is the second field.
    if (text.find(" 0A ") == std::string::npos) continue;
    std::string local = text.substr(text.find(':') + 2, 13);
    if (local.substr(8) == control) control_local = local;
    if (local.substr(8) == client) client_local = local;
  }
  std::fclose(tcp);
  EXPECT_EQ(std::string("0100007F") + control, control_local);
  EXPECT_EQ(std::string("00000000") + client, client_local);
}

// A cut frame, a connection closed without data and a peer that sends
// nothing are dropped; the port keeps listening and the server keeps running.
TEST_F(GatesrvControl, CutFramesAndSilentPeersAreDroppedAndThePortGoesOn) {
  ASSERT_TRUE(bridge.start());
  const std::string cut[] = {"", "0000", "00009QUIT"};
  for (const std::string& bytes : cut) {
    std::size_t errors = bridge.count_log("command data receive error");
    EXPECT_EQ("", bridge.control(bytes, true)) << bytes;
    EXPECT_TRUE(bridge.wait_log("command data receive error", errors + 1)) << bytes;
    EXPECT_TRUE(bridge.running()) << bytes;
    EXPECT_EQ((Frames{"OK:1", "OK;"}), count_query()) << bytes;
  }
  int silent = testsupport::connect_loopback(bridge.control_port());
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(testsupport::send_all(silent, "000"));
  EXPECT_TRUE(testsupport::wait_peer_close(silent, std::chrono::seconds(30)));
  ::close(silent);
  EXPECT_EQ(1u, bridge.count_log("control connection dropped: no complete request within"));
  EXPECT_TRUE(bridge.running());
  EXPECT_EQ(0u, bridge.count_log("Velmora server terminated"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// Sends `bytes` on a new control connection without reading the reply.
int send_control(int port, const std::string& bytes) {
  int fd = testsupport::connect_loopback(port);
  if (fd >= 0) testsupport::send_all(fd, bytes);
  return fd;
}

// STATUS and QUIT_PROC sent together both get their replies, whichever
// comes first; silent peers (more of them than the port serves at once)
// hold up neither. Once a QUIT_PROC is accepted the port answers only what
// has already arrived, so "together" means that the STATUS frame is whole
// before the QUIT_PROC frame is: with QUIT_PROC first, its last byte is
// sent only after the whole STATUS.
TEST_F(GatesrvControl, StatusAndQuitAtOnceBothAnswered) {
  const std::string quit_frame = "00009QUIT_PROC";
  for (bool quit_first : {true, false}) {
    SCOPED_TRACE(quit_first ? "QUIT_PROC first" : "STATUS first");
    ASSERT_TRUE(bridge.start());
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(testsupport::connect_loopback(bridge.control_port()));
    int quit = -1, status = -1;
    if (quit_first) quit = send_control(bridge.control_port(), quit_frame.substr(0, quit_frame.size() - 1));
    status = send_control(bridge.control_port(), "00006STATUS");
    if (quit_first) {
      ASSERT_GE(quit, 0);
      ASSERT_TRUE(testsupport::send_all(quit, quit_frame.substr(quit_frame.size() - 1)));
    } else {
      quit = send_control(bridge.control_port(), quit_frame);
    }
    ASSERT_GE(quit, 0);
    ASSERT_GE(status, 0);
    std::string status_reply = testsupport::recv_until_close(status, std::chrono::seconds(30));
    std::string quit_reply = testsupport::recv_until_close(quit, std::chrono::seconds(30));
    EXPECT_EQ("00002OK", quit_reply);
    ASSERT_GT(status_reply.size(), 5u);
    EXPECT_EQ(std::to_string(status_reply.size() - 5), std::to_string(std::stoul(status_reply.substr(0, 5))));
    const std::string pid_line =
        std::string("\nprocess_id ").append(std::to_string(bridge.process()->pid())).append("\n");
    EXPECT_NE(std::string::npos, std::string("\n").append(status_reply, 5).find(pid_line));
    // The silent peers were never given up on in the meantime: the quit
    // request was served long before their deadline.
    EXPECT_EQ(0u, bridge.count_log("no complete request within"));
    for (int fd : {quit, status}) ::close(fd);
    for (int fd : silent) ::close(fd);
    EXPECT_EQ(0, bridge.wait_exit());
  }
}

// QUIT_PROC from a peer whose socket belongs to another user is refused with
// "00002NG"; the server goes on and its own user (root here) still stops it.
TEST_F(GatesrvControl, QuitFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to send the request as the user nobody";
  ASSERT_TRUE(bridge.start());
  const std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(bridge.control_port()) +
                             "; printf 00009QUIT_PROC >&3; head -c 7 <&3";
  testsupport::ChildProcess other({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups", "/bin/bash", "-c", script});
  int code = -1;
  ASSERT_TRUE(other.wait_exit(std::chrono::seconds(30), &code));
  EXPECT_EQ(0, code) << other.stderr_text();
  EXPECT_EQ("00002NG", other.stdout_text());
  EXPECT_TRUE(bridge.wait_log("QUIT_PROC refused: the peer's socket belongs to user 65534"));
  EXPECT_TRUE(bridge.running());
  EXPECT_EQ((Frames{"OK:1", "OK;"}), count_query());
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST_F(GatesrvControl, SignalsBackUpLogOffAndExitZero) {
  for (int signo : {SIGINT, SIGTERM}) {
    const char* name = signo == SIGINT ? "SIGINT" : "SIGTERM";
    bridge.set("WriteCashe", "1");
    bridge.set("StoreBadData", "3");
    ASSERT_TRUE(bridge.start()) << name;
    std::string text = "WRITE,,0,insert into later values (1)";
    EXPECT_EQ(Frames{"OK;"}, bridge.request(text).frames);
    ASSERT_TRUE(bridge.wait_log("flag=default", signo == SIGINT ? 1 : 2)) << name;
    std::size_t logoffs = bridge.count_log("ODBC datasource 1 logged off");
    ASSERT_TRUE(bridge.process()->signal(signo));
    EXPECT_EQ(0, bridge.wait_exit()) << name;
    EXPECT_EQ(1u, bridge.count_log(std::string("Signal ") + name + " Detected")) << name;
    EXPECT_EQ(logoffs + 1, bridge.count_log("ODBC datasource 1 logged off")) << name;
    auto files = bridge.saved_files(".sav");
    ASSERT_EQ(1u, files.size()) << name;
    EXPECT_EQ(std::vector<std::string>{text}, testsupport::read_lines(files[0])) << name;
    std::remove(files[0].c_str());
  }
}

TEST_F(GatesrvControl, StartFailuresShutDownInOrder) {
  struct Case {
    const char* name;
    const char* value_name;
    std::string value;
    const char* log_line;
  } cases[] = {
      {"three fields", "ODBC_0", "bridge_db,tester,secret-pw", "Data source definition ODBC_0 is malformed"},
      {"unknown data source", "ODBC_0", "no_such_dsn,tester,secret-pw,1", "odbc logon error on slot ODBC_0"},
      {"no definition count", "numODBCdtsrc", "", "Registry key numODBCdtsrc not found"},
      {"no client port", "gsv_cliserver", "", "Registry key gsv_cliserver not found"},
      {"no control port", "gsv_procserver", "", "Registry key gsv_procserver not found"},
  };
  for (const Case& c : cases) {
    std::string saved = "";
    for (const std::string& line : testsupport::read_lines(bridge.config().config_path())) {
      if (line.rfind(std::string(c.value_name) + "=", 0) == 0) saved = line.substr(std::strlen(c.value_name) + 1);
    }
    if (c.value.empty()) {
      bridge.config().remove(c.value_name);
    } else {
      bridge.set(c.value_name, c.value);
    }
    std::size_t ends = bridge.count_log("Velmora server terminated");
    bridge.start();
    EXPECT_EQ(0, bridge.wait_exit()) << c.name;
    EXPECT_TRUE(bridge.wait_log(c.log_line)) << c.name;
    EXPECT_EQ(ends + 1, bridge.count_log("Velmora server terminated")) << c.name;
    bridge.set(c.value_name, saved);
  }
  EXPECT_EQ(std::string::npos, bridge.config().log_text().find("secret-pw"));
}

TEST_F(GatesrvControl, ClientPortInUseStopsTheServer) {
  testsupport::LoopbackListener holder(bridge.client_port());
  ASSERT_GE(holder.fd(), 0);
  bridge.start();
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(1u, bridge.count_log("Bind Error"));
  EXPECT_EQ(1u, bridge.count_log("Velmora server terminated"));
}

}  // namespace

namespace {

// Keeps the server main thread busy in a long statement (a cached write
// whose SQL counts far beyond what finishes in minutes), queues one more
// text and sends QUIT_PROC: the main thread is abandoned after
// `loop_lines` - 1 termination passes of 100 ms, and the forced shutdown
// still backs up every cached text and ends the process with exit code 0.
void busy_main_thread_is_abandoned(Bridge& bridge, std::size_t loop_lines) {
  bridge.set("WriteCashe", "1");
  ASSERT_TRUE(bridge.start());
  std::string endless =
      "WRITE,,0,with recursive c(x) as (select 1 union all select x + 1 from c "
      "where x < 100000000000) select count(*) from c";
  std::string waiting = "WRITE,,0,insert into member values (6, 'six')";
  EXPECT_EQ(Frames{"OK;"}, bridge.request(endless).frames);
  ASSERT_TRUE(bridge.wait_log("Data cashe find on slot 0"));
  EXPECT_EQ(Frames{"OK;"}, bridge.request(waiting).frames);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit(std::chrono::seconds(240)));
  EXPECT_EQ(1u, bridge.count_log("1 minute passed after the KILL flag was raised. force shutdown"));
  EXPECT_EQ(loop_lines, bridge.count_log("System Termination Loop"));
  auto files = bridge.saved_files(".sav");
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ((std::vector<std::string>{endless, waiting}), testsupport::read_lines(files[0]));
  EXPECT_EQ(1u, bridge.count_log("Velmora server terminated"));
}

// Without gsv_shutdown_wait the main thread has a minute: 600 passes.
TEST_F(GatesrvControl, BusyServerMainThreadIsAbandonedAfterAMinute) {
  busy_main_thread_is_abandoned(bridge, 601);
}

// gsv_shutdown_wait 2: 20 passes.
TEST_F(GatesrvControl, ShutdownWaitSettingSetsWhenTheMainThreadIsAbandoned) {
  bridge.set("gsv_shutdown_wait", "2");
  busy_main_thread_is_abandoned(bridge, 21);
  EXPECT_EQ(0u, bridge.count_log("gsv_shutdown_wait value"));
}

// A gsv_shutdown_wait that is not a whole number of seconds gives an error
// line when the KILL flag is seen and leaves the minute; an idle server
// still ends at once.
TEST_F(GatesrvControl, BadShutdownWaitIsNamedAndIgnored) {
  bridge.set("gsv_shutdown_wait", "-1");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(1u, bridge.count_log(
                    "gsv_shutdown_wait value (-1) is not a whole number from 0 to 86400; using 60"));
  EXPECT_EQ(0u, bridge.count_log("force shutdown"));
}

}  // namespace

namespace {

// SIGTERM while the server main thread runs a long statement: the logoff of
// its busy connection cannot finish, yet the backup is written and the
// process ends with exit code 0.
TEST_F(GatesrvControl, SignalDuringALongStatementStillBacksUp) {
  bridge.set("WriteCashe", "1");
  ASSERT_TRUE(bridge.start());
  std::string endless =
      "WRITE,,0,with recursive c(x) as (select 1 union all select x + 1 from c "
      "where x < 100000000000) select count(*) from c";
  EXPECT_EQ(Frames{"OK;"}, bridge.request(endless).frames);
  ASSERT_TRUE(bridge.wait_log("Data cashe find on slot 0"));
  ASSERT_TRUE(bridge.wait_log("SQLExecDirect: len="));
  ASSERT_TRUE(bridge.process()->signal(SIGTERM));
  EXPECT_EQ(0, bridge.wait_exit(std::chrono::seconds(60)));
  EXPECT_EQ(1u, bridge.count_log("Signal SIGTERM Detected"));
  auto files = bridge.saved_files(".sav");
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(std::vector<std::string>{endless}, testsupport::read_lines(files[0]));
}

}  // namespace

namespace {

// The length of the accept queue of the loopback listener on `port` (as
// /proc/net/tcp lists it for a listening socket), or -1 when none is listed.
int accept_queue_length(int port) {
  FILE* tcp = std::fopen("/proc/net/tcp", "r");
  if (tcp == nullptr) return -1;
  char line[512];
  int length = -1;
  while (length < 0 && std::fgets(line, sizeof line, tcp) != nullptr) {
    unsigned local_port = 0, state = 0, tx = 0, rx = 0;
    if (std::sscanf(line, " %*s %*8x:%x %*s %x %x:%x", &local_port, &state, &tx, &rx) == 4 &&
        static_cast<int>(local_port) == port && state == 0x0A) {
      length = static_cast<int>(rx);
    }
  }
  std::fclose(tcp);
  return length;
}

// A QUIT_PROC on a connection opened before 600 silent ones is answered
// "00002OK" once its frame comes, and a STATUS sent after them gets its
// figures: the port holds silent connections until their own deadline and
// never drops a connection that may still send for them.
TEST_F(GatesrvControl, QuitProcIsAnsweredWhileSilentConnectionsFloodThePort) {
  constexpr int kSilent = 600;
  ASSERT_TRUE(gatesrv_test::raise_descriptor_limit(4 * kSilent));
  ASSERT_TRUE(bridge.start());
  const int port = bridge.control_port();
  int quit = testsupport::connect_loopback(port);
  ASSERT_GE(quit, 0);
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    int fd = testsupport::connect_loopback(port);
    if (fd >= 0) silent.push_back(fd);
  }
  EXPECT_EQ(static_cast<std::size_t>(kSilent), silent.size());
  // Every silent connection has been taken by the server.
  EXPECT_TRUE(testsupport::wait_until([&] { return accept_queue_length(port) == 0; },
                                      std::chrono::seconds(30)));
  int status = send_control(port, "00006STATUS");
  ASSERT_GE(status, 0);
  const std::string status_reply = testsupport::recv_until_close(status, std::chrono::seconds(30));
  ASSERT_GT(status_reply.size(), 5u);
  EXPECT_NE(std::string::npos, status_reply.find("process_id "));
  ASSERT_TRUE(testsupport::send_all(quit, "00009QUIT_PROC"));
  EXPECT_EQ("00002OK", testsupport::recv_until_close(quit, std::chrono::seconds(30)));
  for (int fd : silent) ::close(fd);
  ::close(status);
  ::close(quit);
  EXPECT_EQ(0, bridge.wait_exit());
}

}  // namespace
