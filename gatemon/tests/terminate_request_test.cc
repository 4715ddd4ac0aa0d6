// send_terminate_request against real loopback peers: a missing port value,
// nothing listening, peers that answer, never answer or close at once.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "terminate_request.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ConfigEnv;
using testsupport::LoopbackListener;

TEST(TerminateRequest, MissingPortValueFailsWithoutConnecting) {
  ConfigEnv env;
  EXPECT_EQ(gatemon::send_terminate_request(), -1);
  EXPECT_EQ(env.log_lines_with("Registry key gsv_procserver not found").size(), 1u);
  EXPECT_TRUE(env.log_lines_with("connect error").empty());
  EXPECT_TRUE(env.log_lines_with("Connection to relaybox").empty());
}

TEST(TerminateRequest, NothingListeningCostsFiveConnectAttempts) {
  ConfigEnv env;
  const int port = testsupport::free_port();
  env.set("gsv_procserver", std::to_string(port));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(gatemon::send_terminate_request(), -1);
  // Five attempts with a three-second pause after each.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 14s);
  const std::string expected = "Host localhost, port " + std::to_string(port) + " connect error";
  EXPECT_EQ(env.log_lines_with(expected).size(), 5u);
  ASSERT_EQ(env.log_lines_with("Connection to relaybox failed").size(), 1u);
  EXPECT_NE(env.log_lines_with("Connection to relaybox failed")[0].find("ERROR"), std::string::npos);
}

struct ReplyCase {
  const char* name;
  std::string reply;         // bytes the peer sends after reading the request
  const char* header_line;   // expected "header received : ..." text
  std::string data_line;     // expected "data received : ..." text
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class TerminateReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(TerminateReply, AnyReplyEndsTheExchangeWithZero) {
  const ReplyCase& c = GetParam();
  ConfigEnv env;
  LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  env.set("gsv_procserver", std::to_string(listener.port()));
  std::string request;
  bool closed_by_client = false;
  std::thread peer([&] {
    int conn = listener.accept_one();
    if (conn < 0) return;
    request = testsupport::recv_exact(conn, 14);
    testsupport::send_all(conn, c.reply);
    closed_by_client = testsupport::wait_peer_close(conn);
    ::close(conn);
  });
  EXPECT_EQ(gatemon::send_terminate_request(), 0);
  peer.join();
  EXPECT_EQ(request, "00009QUIT_PROC");
  EXPECT_TRUE(closed_by_client);
  EXPECT_EQ(env.log_lines_with("Connection to relaybox completed.").size(), 1u);
  EXPECT_EQ(env.log_lines_with(std::string("header received : ") + c.header_line).size(), 1u);
  auto data = env.log_lines_with("data received : ");
  ASSERT_EQ(data.size(), 1u);
  const std::string text = data[0].substr(data[0].find("data received : ") + 16);
  EXPECT_EQ(text, c.data_line);
  // No byte of the reply starts a log line of its own.
  for (const std::string& line : env.log_lines_with("forged")) {
    EXPECT_NE(line.find("data received : "), std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TerminateReply,
    ::testing::Values(ReplyCase{"Ok", "00002OK", "00002", "OK"},
                      ReplyCase{"Ng", "00002NG", "00002", "NG"},
                      // A header that is not a number counts as an empty text.
                      ReplyCase{"NotANumber", "abcde", "abcde", ""},
                      // Control characters from the bridge are shown escaped
                      // inside the line that quotes them.
                      ReplyCase{"LineBreakInText", "00020OK\n2026/01/01 forged", "00020",
                                "OK\\n2026/01/01 forged"},
                      ReplyCase{"LineBreakInHeader", "00\n02", "00\\n02", ""},
                      // A text longer than the reply buffer: the first 1023
                      // bytes are kept, the rest is read and dropped.
                      ReplyCase{"LongerThanBuffer", "02000" + std::string(2000, 'x'), "02000",
                                std::string(1023, 'x')}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(TerminateRequest, SilentServerGetsFiveRequestsAndResultZero) {
  ConfigEnv env;
  LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  env.set("gsv_procserver", std::to_string(listener.port()));
  std::string received;
  std::thread peer([&] {
    int conn = listener.accept_one();
    if (conn < 0) return;
    received = testsupport::recv_until_close(conn, 60s);
    ::close(conn);
  });
  EXPECT_EQ(gatemon::send_terminate_request(), 0);
  peer.join();
  std::string five;
  for (int i = 0; i < 5; ++i) five += "00009QUIT_PROC";
  EXPECT_EQ(received, five);
  EXPECT_EQ(env.log_lines_with("no reply received from relaybox").size(), 5u);
  EXPECT_TRUE(env.log_lines_with("header received").empty());
}

TEST(TerminateRequest, ServerClosingWithoutReplyIsAHeaderError) {
  ConfigEnv env;
  LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  env.set("gsv_procserver", std::to_string(listener.port()));
  std::thread peer([&] {
    int conn = listener.accept_one();
    if (conn >= 0) ::close(conn);
  });
  EXPECT_EQ(gatemon::send_terminate_request(), -1);
  peer.join();
  EXPECT_EQ(env.log_lines_with("reply header receive error").size(), 1u);
  EXPECT_TRUE(env.log_lines_with("no reply received").empty());
}

}  // namespace
