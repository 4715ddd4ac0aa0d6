// Client port access and time limits on a running gatesrv: peers outside
// gsv_allow_clients refused before they take a session, the listening
// address of gsv_bind_address, bad values reported and replaced by safe
// choices, a silent client's connection ended by gsv_request_timeout, floods
// of silent connections that hold no session and cannot lock other clients
// out, the per-address cap on waiting connections, and a client that stops
// reading giving its database connection back gsv_reply_timeout after it
// took its last byte while another client is served with it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <string>
#include <thread>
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
  bridge.set("gsv_max_pending_per_client", "many");
  ASSERT_TRUE(bridge.start());
  for (const char* line :
       {"gsv_bind_address value (localhost) is not an IPv4 address; listening on 127.0.0.1 only",
        "gsv_allow_clients entry (127.0.0.1/33) is not an IPv4 network; it admits nobody",
        "gsv_allow_clients entry (junk) is not an IPv4 network; it admits nobody",
        "gsv_request_timeout value (-5) is not a number of seconds from 0 to 2147483; using 10",
        "gsv_reply_timeout value (99999999) is not a number of seconds from 0 to 2147483; using 60",
        "gsv_max_pending_per_client value (many) is not a number of connections from 0 to 1000000; "
        "using 256"}) {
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

// An allow-list with no network in it at all admits nobody, and says so.
TEST_F(GatesrvClientAccess, AnAllowListOfSeparatorsOnlyAdmitsNoPeer) {
  bridge.set("gsv_allow_clients", " , ");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(1u, bridge.count_log(
                    "gsv_allow_clients value (,) holds no IPv4 network; no client is admitted"));
  EXPECT_TRUE(bridge.request(count_request).frames.empty());
  ASSERT_TRUE(bridge.wait_log("refused: not in gsv_allow_clients (1 refused)"));
  EXPECT_EQ(0u, bridge.count_log("Client session server main thread start"));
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
  // They waited without a session, and are counted as refused.
  EXPECT_EQ(0u, bridge.count_log("Client session server main thread start"));
  EXPECT_EQ(3, bridge.figure("requests_refused_total:request_timeout"));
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

// Silent connections wait without a session or a thread: 5,000 from one
// address and 1,000 from three others, all held by the bridge at once, leave
// a normal client served.
TEST_F(GatesrvClientAccess, SilentFloodsLeaveANormalClientServed) {
  constexpr int kFromOne = 5000;
  constexpr int kFromOthers = 1000;
  if (!gatesrv_test::raise_descriptor_limit(kFromOne + kFromOthers + 2000)) {
    GTEST_SKIP() << "the open-file hard limit is below " << kFromOne + kFromOthers + 2000
                 << ": raise it (ulimit -Hn) to run this test";
  }
  // One address may hold the whole flood and more (the normal client below
  // comes from it too); the time limits stay as they are.
  bridge.set("gsv_max_pending_per_client", std::to_string(2 * kFromOne));
  ASSERT_TRUE(bridge.start());
  const int port = bridge.client_port();
  std::vector<int> silent;
  for (int i = 0; i < kFromOne; ++i) {
    int fd = connect_between("127.0.0.1", "127.0.0.1", port);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  const char* others[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < kFromOthers; ++i) {
    int fd = connect_between(others[i % 4], "127.0.0.1", port);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return bridge.figure("connections_waiting") == kFromOne + kFromOthers; },
      std::chrono::seconds(60)))
      << bridge.figure("connections_waiting");

  int client = connect_between("127.0.0.1", "127.0.0.1", port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(testsupport::send_all(client, framing::four_byte_frame(count_request)));
  EXPECT_EQ((Frames{"OK:1", "OK;"}), gatesrv_test::read_reply(client, std::chrono::seconds(10)).frames);
  ::close(client);
  EXPECT_EQ((Frames{"OK:1", "OK;"}),
            request_between("127.0.0.3", "127.0.0.1", port, count_request).frames);

  // The flood took no session and nothing was refused.
  EXPECT_EQ(2, bridge.figure("sessions_started_total"));
  EXPECT_EQ(0u, bridge.count_log("Too many session request"));
  EXPECT_EQ(0, bridge.figure("requests_refused_total:pending_full"));
  for (int fd : silent) ::close(fd);
  ASSERT_TRUE(testsupport::wait_until([&] { return bridge.figure("connections_waiting") == 0; },
                                      std::chrono::seconds(60)));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// gsv_max_pending_per_client (256 when absent): the 257th waiting connection
// of one address is closed at once, counted and logged, while the 256 wait on
// and other clients are served.
TEST_F(GatesrvClientAccess, OneAddressMayHoldOnlyItsShareOfWaitingConnections) {
  ASSERT_TRUE(gatesrv_test::raise_descriptor_limit(2000)) << "the test needs 2000 descriptors";
  ASSERT_TRUE(bridge.start());
  const int port = bridge.client_port();
  std::vector<int> silent;
  for (int i = 0; i < 256; ++i) {
    int fd = connect_between("127.0.0.2", "127.0.0.1", port);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return bridge.figure("connections_waiting") == 256; },
                                      std::chrono::seconds(30)));
  int over = connect_between("127.0.0.2", "127.0.0.1", port);
  ASSERT_GE(over, 0);
  EXPECT_TRUE(testsupport::wait_peer_close(over, std::chrono::seconds(10)));
  ::close(over);
  ASSERT_TRUE(bridge.wait_log("connections of this address wait for their request "
                              "(gsv_max_pending_per_client) (1 refused)"));
  EXPECT_EQ(1u, bridge.count_log("Client 127.0.0.2 port "));
  EXPECT_EQ(1, bridge.figure("requests_refused_total:pending_cap"));
  EXPECT_EQ(256, bridge.figure("connections_waiting"));

  // Other addresses are served, and so are the waiting ones once they send.
  EXPECT_EQ((Frames{"OK:1", "OK;"}),
            request_between("127.0.0.3", "127.0.0.1", port, count_request).frames);
  EXPECT_EQ((Frames{"OK:1", "OK;"}),
            request_between("127.0.0.1", "127.0.0.1", port, count_request).frames);
  ASSERT_TRUE(testsupport::send_all(silent[0], framing::four_byte_frame(count_request)));
  EXPECT_EQ((Frames{"OK:1", "OK;"}), gatesrv_test::read_reply(silent[0], std::chrono::seconds(30)).frames);
  EXPECT_EQ(1, bridge.figure("requests_refused_total:pending_cap"));
  for (int fd : silent) ::close(fd);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// The reply limit counts from the last byte the client took, across every
// send of the reply: a client that reads the first frames and then stops
// loses its reply 5 to 7 seconds later at gsv_reply_timeout=5, and the
// group's only connection serves the next request then.
TEST_F(GatesrvClientAccess, AStalledReplyEndsTheLimitAfterTheLastByteTaken) {
  bridge.set("gsv_reply_timeout", "5");
  ASSERT_TRUE(bridge.start());
  const int port = bridge.client_port();
  // 300,000 rows of 60 bytes.
  const std::string large =
      "SELECT,01,0,WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300000) "
      "SELECT x, printf('%050d', x) FROM n";
  int reader = connect_between("127.0.0.1", "127.0.0.1", port);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(testsupport::send_all(reader, framing::four_byte_frame(large)));
  // The first frames, then no more reading.
  Reply first;
  for (int i = 0; i < 100; ++i) {
    std::string header = testsupport::recv_exact(reader, 4, std::chrono::seconds(30));
    ASSERT_EQ(4u, header.size());
    std::int32_t length =
        framing::get_four_byte_header(reinterpret_cast<const unsigned char*>(header.data()));
    std::string text = testsupport::recv_exact(reader, static_cast<std::size_t>(length));
    ASSERT_EQ(static_cast<std::size_t>(length), text.size());
    first.frames.push_back(text);
  }
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ("OK:1,00000000000000000000000000000000000000000000000001", first.frames[0]);
  // The bridge goes on filling the socket buffers for a moment after the
  // last read (longer on a busy machine). Its last byte taken is about when
  // the bytes waiting here stop growing: the first moment they stayed the
  // same for half a second.
  auto last_taken = std::chrono::steady_clock::now();
  int queued = -1;
  for (int step = 0; step < 600; ++step) {  // at most 30 s
    int now_queued = 0;
    ASSERT_EQ(0, ::ioctl(reader, FIONREAD, &now_queued));
    if (now_queued != queued) {
      queued = now_queued;
      last_taken = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_taken >= std::chrono::milliseconds(500)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // This request waits for the group's only connection, which the stalled
  // reply gives back when its limit has passed.
  Reply served = bridge.request(count_request);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ((Frames{"OK:1", "OK;"}), served.frames);
  // Not before the limit after the client's last read, and within a generous
  // margin of the limit after the bridge's last byte taken (a limit that
  // started again at every partial send took three times the limit).
  EXPECT_GE(std::chrono::duration<double>(ended - stopped).count(), 5.0);
  EXPECT_LE(std::chrono::duration<double>(ended - last_taken).count(), 10.0);
  EXPECT_EQ(1u, bridge.count_log("Reply not accepted by the client within 5 seconds "
                                 "(gsv_reply_timeout); session ended"));
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request(count_request).frames);
  ::close(reader);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

}  // namespace
