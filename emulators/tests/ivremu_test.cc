// ivremu as a real process with a test peer on loopback.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testsupport/child_process.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;

// The length is given because the literal contains a NUL: without it the string would end after 47
// bytes. The 48 are 5 for the header, 42 for the text and the NUL.
const std::string kRecordResponse("00042RECORD_RESPONSE CONTROL id 1 VALUES sid 10\0", 48);
const std::string kKeepAlive = "00010KEEP_ALIVE ";

// Runs ivremu as a child process and plays its peer over peer_. Tests see the outcome in three
// places: the bytes received, the child's standard output and the log in config_.
class IvremuTest : public ::testing::Test {
 protected:
  // Starts ivremu on a free port and connects the test peer to it.
  void start_and_connect() {
    port_ = testsupport::free_port();
    // The port has to be in the configuration before the process starts.
    config_.set("prt_comverse", std::to_string(port_));
    child_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{testsupport::program_path("ivremu")});
    // Connecting before this line is logged could be refused, as ivremu might not be listening
    // yet.
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return !config_.log_lines_with("Connection wait loop start").empty(); }, 30s));
    peer_ = testsupport::connect_loopback(port_);
    ASSERT_GE(peer_, 0);
    // Waiting for the accept makes sure that peer_ is the connection being served before a test
    // opens another or starts measuring time.
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return !config_.log_lines_with("Normal Connection accepted").empty(); }, 30s));
  }

  // Waits for ivremu to end and returns its exit code.
  int wait_end() {
    // Stays -1 if the process does not end in time, so a caller expecting 0 fails as well.
    int code = -1;
    EXPECT_TRUE(child_->wait_exit(60s, &code)) << "ivremu did not end";
    return code;
  }

  void TearDown() override {
    if (peer_ >= 0) ::close(peer_);
  }

  void close_peer() {
    ::close(peer_);
    // Marks the socket as closed, so that TearDown does not close the same number again.
    peer_ = -1;
  }

  bool logged(const std::string& text) { return !config_.log_lines_with(text).empty(); }

  testsupport::ConfigEnv config_;
  // Declared after config_ and therefore destroyed before it, so the child object goes before the
  // configuration it was started with.
  std::unique_ptr<testsupport::ChildProcess> child_;
  int port_ = 0;
  int peer_ = -1;
};

// Sends one message whole and one in pieces, then closes, and checks that both are answered and
// that the close ends the program with 0.
TEST_F(IvremuTest, EveryMessageGetsTheRecordResponseUntilThePeerCloses) {
  start_and_connect();
  // The header counts the four letters of PING; the blank is the uncounted byte that must follow
  // each text.
  ASSERT_TRUE(testsupport::send_all(peer_, "00004PING "));
  EXPECT_EQ(kRecordResponse, testsupport::recv_exact(peer_, 48));
  // A message may arrive in pieces; the extra byte may be anything.
  ASSERT_TRUE(testsupport::send_all(peer_, "000"));
  // Together the pieces give 00012RECORD_START and a NUL. The first split falls inside the header
  // and the second inside the text, so both reads have to collect their bytes over several
  // receives.
  ASSERT_TRUE(testsupport::send_all(peer_, "12RECORD"));
  ASSERT_TRUE(testsupport::send_all(peer_, "_START"));
  ASSERT_TRUE(testsupport::send_all(peer_, std::string(1, '\0')));
  EXPECT_EQ(kRecordResponse, testsupport::recv_exact(peer_, 48));
  close_peer();

  EXPECT_EQ(0, wait_end());
  std::string out = child_->stdout_text();
  EXPECT_NE(std::string::npos, out.find("data length = 4, 00004\ndata received : PING\n")) << out;
  EXPECT_NE(std::string::npos, out.find("data length = 12, 00012\ndata received : RECORD_START\n"));
  EXPECT_TRUE(logged("Comverse Emulator start"));
  EXPECT_TRUE(logged("Comverse Emulator port = " + std::to_string(port_)));
  // Two starts belong to the messages. The third comes from the close, which also ends the wait
  // for data; reading the header then fails, and that gives the single error line below.
  EXPECT_EQ(3u, config_.log_lines_with("data receive start").size());
  std::vector<std::string> ending = config_.log_lines_with("data header receive error");
  ASSERT_EQ(1u, ending.size());
  EXPECT_NE(std::string::npos, ending[0].find("ERROR"));
}

TEST_F(IvremuTest, QuietLineGetsKeepAliveAndTheAnswerIsLogged) {
  start_and_connect();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kKeepAlive, testsupport::recv_exact(peer_, 16, 60s));
  // The limit is 14 and not 15 seconds because ivremu began its quiet wait slightly before start
  // was taken.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 14s);
  EXPECT_TRUE(logged("sending KEEP_ALIVE Message"));
  // This message is read as the answer to the keep-alive: it is logged but gets no record
  // response. So the next 48 bytes the peer receives belong to PING.
  ASSERT_TRUE(testsupport::send_all(peer_, "00005ALIVE "));
  ASSERT_TRUE(testsupport::wait_until([&] { return logged("data content : ALIVE"); }, 30s));
  // The loop goes on: the next message is answered as usual.
  ASSERT_TRUE(testsupport::send_all(peer_, "00004PING "));
  EXPECT_EQ(kRecordResponse, testsupport::recv_exact(peer_, 48));
  close_peer();
  EXPECT_EQ(0, wait_end());
}

TEST_F(IvremuTest, MessageLongerThanTheTextBufferIsAnsweredAndCut) {
  start_and_connect();
  // 1023 + 477 = 1500. The first 1023 bytes are kept; the remaining 477 and the byte after the
  // text, 478 in all, are read into a scratch buffer and dropped. Two different letters show where
  // the cut falls.
  const std::string text = std::string(1023, 'a') + std::string(477, 'b');
  ASSERT_TRUE(testsupport::send_all(peer_, "01500" + text + " "));
  EXPECT_EQ(kRecordResponse, testsupport::recv_exact(peer_, 48));
  // Still in step with the peer after the dropped bytes.
  ASSERT_TRUE(testsupport::send_all(peer_, "00004PING "));
  EXPECT_EQ(kRecordResponse, testsupport::recv_exact(peer_, 48));
  close_peer();
  EXPECT_EQ(0, wait_end());
  std::string out = child_->stdout_text();
  EXPECT_NE(std::string::npos, out.find("data length = 1500, 01500\n"));
  EXPECT_NE(std::string::npos, out.find("data received : " + std::string(1023, 'a') + "\n"));
  EXPECT_TRUE(logged("data length 1500 exceeds the text buffer, 477 bytes dropped"));
  EXPECT_NE(std::string::npos, out.find("data received : PING\n"));
}

TEST_F(IvremuTest, HeaderThatIsNotANumberEndsTheConnection) {
  start_and_connect();
  // The letter in the third place fails the digit test, so hello is never read as text and the
  // connection ends without a reply.
  ASSERT_TRUE(testsupport::send_all(peer_, "12A45hello"));
  EXPECT_TRUE(testsupport::wait_peer_close(peer_, 30s));
  EXPECT_EQ(0, wait_end());
  EXPECT_TRUE(logged("data header is not a number (12A45)"));
  // The length is printed only after the header has been accepted.
  EXPECT_EQ(std::string::npos, child_->stdout_text().find("data length ="));
}

TEST_F(IvremuTest, HalfAMessageIsGivenUpAfterTenSeconds) {
  start_and_connect();
  // The header announces 10 bytes but 3 follow. The read of the text gets its own 10 seconds, and
  // the three bytes that arrive do not extend them.
  ASSERT_TRUE(testsupport::send_all(peer_, "00010abc"));
  EXPECT_TRUE(testsupport::wait_peer_close(peer_, 60s));
  EXPECT_EQ(0, wait_end());
  EXPECT_TRUE(logged("message content incomplete after 10 seconds"));
  EXPECT_TRUE(logged("data content receive error"));
  // The header itself was complete, so its length is printed before the text runs out of time.
  EXPECT_NE(std::string::npos, child_->stdout_text().find("data length = 10, 00010\n"));
}

TEST_F(IvremuTest, SecondClientIsNeverServed) {
  start_and_connect();
  int second = testsupport::connect_loopback(port_);
  ASSERT_GE(second, 0);  // taken by the kernel's backlog, never accepted
  ASSERT_TRUE(testsupport::send_all(second, "00004PING "));
  ASSERT_TRUE(testsupport::send_all(peer_, "00004PONG "));
  EXPECT_EQ(kRecordResponse, testsupport::recv_exact(peer_, 48));
  close_peer();
  EXPECT_EQ(0, wait_end());
  // The second client's message stays unanswered; its connection ends with the process, and not
  // one byte has been sent to it.
  EXPECT_EQ("", testsupport::recv_until_close(second, 30s));
  ::close(second);
  EXPECT_EQ(1u, config_.log_lines_with("Normal Connection accepted").size());
  EXPECT_EQ(std::string::npos, child_->stdout_text().find("PING"));
}

// Each case must end with exit code 1 and exactly one error line, before the wait loop starts.
TEST_F(IvremuTest, SetUpFailuresAreLoggedAndEndTheProgram) {
  // Keeps its port occupied for the whole test, so that the second case fails to bind; 98 is the
  // Linux error number for an address in use. The third value, 70000, lies above 65535, the
  // highest port.
  testsupport::LoopbackListener taken;
  ASSERT_GE(taken.fd(), 0);
  struct Case {
    const char* name;
    std::string port;  // "" leaves prt_comverse out
    std::string line;
  };
  const Case cases[] = {
      {"value missing", "", "Registry key prt_comverse not found"},
      {"port taken", std::to_string(taken.port()), "Bind Error (98:98)"},
      {"not a port", "70000", "prt_comverse is not a port number (70000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(config_.log_path(), "");
    // The cases share config_, so the setting is removed or overwritten each time and nothing
    // carries over from the case before.
    if (c.port.empty()) {
      config_.remove("prt_comverse");
    } else {
      config_.set("prt_comverse", c.port);
    }
    testsupport::ChildProcess child({testsupport::program_path("ivremu")});
    int code = -1;
    ASSERT_TRUE(child.wait_exit(30s, &code));
    EXPECT_EQ(1, code);
    std::vector<std::string> lines = config_.log_lines_with(c.line);
    ASSERT_EQ(1u, lines.size()) << config_.log_text();
    EXPECT_NE(std::string::npos, lines[0].find("ERROR"));
    EXPECT_FALSE(logged("Connection wait loop start"));
  }
}

}  // namespace
