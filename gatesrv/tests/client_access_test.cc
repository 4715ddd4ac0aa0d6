// Client port access and time limits on a running gatesrv: peers outside
// gsv_allow_clients refused before they take a session, the listening
// address of gsv_bind_address, bad values reported and replaced by safe
// choices, a silent client's session ended by gsv_request_timeout, and a
// client that stops reading giving its database connection back after
// gsv_reply_timeout while another client is served with it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "framing/four_byte_frame.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using gatesrv_test::Reply;
using Frames = std::vector<std::string>;

// A TCP connection from `source` to `destination`:port (both loopback
// addresses), optionally with a small receive buffer. -1 when refused.
int connect_between(const char* source, const char* destination, int port,
                    int receive_buffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, destination, &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request from `source` to `destination`; closed_early when refused.
Reply request_between(const char* source, const char* destination, int port,
                      const std::string& text) {
  int fd = connect_between(source, destination, port);
  if (fd < 0) return Reply{{}, true};
  testsupport::send_all(fd, framing::four_byte_frame(text));
  Reply reply = gatesrv_test::read_reply(fd, std::chrono::seconds(60));
  ::close(fd);
  return reply;
}

class GatesrvClientAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.use_sqlite(1);  // one connection: a held one blocks the group
    bridge.sql({"CREATE TABLE member (id INTEGER)", "INSERT INTO member VALUES (7)"});
  }
  // The counts the refusal lines give, in order.
  std::vector<std::uint64_t> refusal_counts() {
    std::vector<std::uint64_t> counts;
    for (const std::string& line :
         bridge.config().log_lines_with("refused: not in gsv_allow_clients (")) {
      std::size_t open = line.rfind('(');
      counts.push_back(std::stoull(line.substr(open + 1)));
    }
    return counts;
  }
  std::uint64_t largest_refusal_count() {
    std::vector<std::uint64_t> counts = refusal_counts();
    return counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  }

  Bridge bridge;
  const std::string count_request = "SELECT,0,0,select count(*) from member";
};

TEST_F(GatesrvClientAccess, PeersOutsideTheAllowListAreRefusedWithoutASession) {
  bridge.set("gsv_allow_clients", "127.0.0.1/32");
  ASSERT_TRUE(bridge.start());
  const int port = bridge.client_port();

  // Refusal lines are counted from the first refusal on.
  Reply refused = request_between("127.0.0.2", "127.0.0.1", port, count_request);
  EXPECT_TRUE(refused.closed_early);
  EXPECT_TRUE(refused.frames.empty());
  ASSERT_TRUE(bridge.wait_log("Client 127.0.0.2 port "));
  EXPECT_EQ(1u, bridge.count_log("refused: not in gsv_allow_clients (1 refused)"));

  EXPECT_EQ((Frames{"OK:1", "OK;"}),
            request_between("127.0.0.1", "127.0.0.1", port, count_request).frames);

  // A flood: every peer refused, at most one line a second, each line with
  // the count so far; flooding goes on until a line counts all of them.
  std::uint64_t sent = 1;
  ASSERT_TRUE(testsupport::wait_until(
      [&] {
        if (sent >= 31 && largest_refusal_count() >= 31) return true;
        EXPECT_TRUE(request_between("127.0.0.2", "127.0.0.1", port, count_request).frames.empty());
        ++sent;
        return false;
      },
      std::chrono::seconds(60)));
  std::vector<std::uint64_t> counts = refusal_counts();
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_LT(counts[i - 1], counts[i]);
  EXPECT_LE(counts.back(), sent);
  // At most one line a second: the lines' own time stamps ("YYYY/MM/DD
  // hh:mm:ss") never show three lines in one second (two may share one,
  // as the server counts its seconds on a clock of its own).
  std::vector<std::string> stamps;
  for (const std::string& line :
       bridge.config().log_lines_with("refused: not in gsv_allow_clients (")) {
    stamps.push_back(line.substr(0, 19));
  }
  for (std::size_t i = 2; i < stamps.size(); ++i) {
    EXPECT_NE(stamps[i - 2], stamps[i]) << "three refusal lines in the second " << stamps[i];
  }

  // Only the admitted client took a session entry.
  EXPECT_EQ(1u, bridge.count_log("Creating Thread"));
  EXPECT_EQ(1u, bridge.count_log("Client session server main thread start"));
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request(count_request).frames);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST_F(GatesrvClientAccess, ThePortListensOnTheBindAddressOnly) {
  bridge.set("gsv_bind_address", "127.0.0.2");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(-1, connect_between("127.0.0.1", "127.0.0.1", bridge.client_port()));
  EXPECT_EQ((Frames{"OK:1", "OK;"}),
            request_between("127.0.0.1", "127.0.0.2", bridge.client_port(), count_request).frames);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST_F(GatesrvClientAccess, BadValuesAreReportedAndReplacedBySafeChoices) {
  bridge.set("gsv_bind_address", "localhost");
  // Only the single address 127.0.0.2 parses; the other entries admit nobody.
  bridge.set("gsv_allow_clients", "127.0.0.1/33, 127.0.0.2 ,,junk");
  bridge.set("gsv_request_timeout", "-5");
  bridge.set("gsv_reply_timeout", "99999999");
  ASSERT_TRUE(bridge.start());
  for (const char* line :
       {"gsv_bind_address value (localhost) is not an IPv4 address; listening on 127.0.0.1 only",
        "gsv_allow_clients entry (127.0.0.1/33) is not an IPv4 network; it admits nobody",
        "gsv_allow_clients entry (junk) is not an IPv4 network; it admits nobody",
        "gsv_request_timeout value (-5) is not a number of seconds from 0 to 2147483; using 60",
        "gsv_reply_timeout value (99999999) is not a number of seconds from 0 to 2147483; using 60"}) {
    EXPECT_EQ(1u, bridge.count_log(line)) << line;
  }
  const int port = bridge.client_port();
  EXPECT_EQ(-1, connect_between("127.0.0.2", "127.0.0.2", port));
  EXPECT_TRUE(request_between("127.0.0.1", "127.0.0.1", port, count_request).frames.empty());
  EXPECT_EQ((Frames{"OK:1", "OK;"}),
            request_between("127.0.0.2", "127.0.0.1", port, count_request).frames);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST_F(GatesrvClientAccess, ARequestThatDoesNotArriveInTimeEndsItsSession) {
  bridge.set("gsv_request_timeout", "2");
  ASSERT_TRUE(bridge.start());
  const int port = bridge.client_port();
  // Silent; a header alone; a header and part of its text.
  const std::vector<std::string> starts = {
      "", gatesrv_test::frame_with_length(20, ""), gatesrv_test::frame_with_length(20, "SELECT")};
  std::vector<int> clients;
  for (const std::string& bytes : starts) {
    int fd = testsupport::connect_loopback(port);
    ASSERT_GE(fd, 0);
    testsupport::send_all(fd, bytes);
    clients.push_back(fd);
  }
  for (int fd : clients) {
    EXPECT_TRUE(testsupport::wait_peer_close(fd, std::chrono::seconds(60)));
    EXPECT_TRUE(testsupport::recv_until_close(fd, std::chrono::seconds(5)).empty());
    ::close(fd);
  }
  EXPECT_EQ(3u, bridge.count_log(
                    "Request not received within 2 seconds (gsv_request_timeout); session ended"));
  EXPECT_EQ(0u, bridge.count_log("Data receive error"));
  // A request sent whole is served as before.
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request(count_request).frames);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST_F(GatesrvClientAccess, AClientThatStopsReadingGivesItsConnectionBack) {
  bridge.set("gsv_reply_timeout", "2");
  ASSERT_TRUE(bridge.start());
  const int port = bridge.client_port();
  // About 20 MB of rows, far more than the socket buffers hold.
  const std::string large =
      "SELECT,1,0,WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000) "
      "SELECT printf('%01000d', x) FROM n";
  int stalled = connect_between("127.0.0.1", "127.0.0.1", port, 4096);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(testsupport::send_all(stalled, framing::four_byte_frame(large)));
  ASSERT_TRUE(bridge.wait_log("SQL result get start"));

  // The group's only connection is held by the stalled reply; this request
  // waits for it and is served once the limit has given it back.
  Reply served = bridge.request(count_request);
  EXPECT_EQ((Frames{"OK:1", "OK;"}), served.frames);
  EXPECT_EQ(1u, bridge.count_log("Reply not accepted by the client within 2 seconds "
                                 "(gsv_reply_timeout); session ended"));
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request(count_request).frames);

  // The stalled client finds a cut reply: rows, then the end of the stream.
  Reply cut = gatesrv_test::read_reply(stalled, std::chrono::seconds(120));
  EXPECT_TRUE(cut.closed_early);
  EXPECT_FALSE(cut.frames.empty());
  EXPECT_LT(cut.frames.size(), 20000u);
  ::close(stalled);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

}  // namespace
