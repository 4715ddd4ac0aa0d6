// Transfer primitives against real loopback peers: exact receives, short
// receives, waits, sends to closed peers, connects, high descriptors.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fd_count.h"
#include "tcplink.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ConfigEnv;
using testsupport::LoopbackListener;

// A connected loopback pair: `ours` is the side under test, `peer` the other.
struct Pair {
  LoopbackListener listener;
  int ours = -1;
  int peer = -1;
  Pair() {
    ours = testsupport::connect_loopback(listener.port());
    peer = listener.accept_one();
  }
  ~Pair() {
    if (ours >= 0) ::close(ours);
    if (peer >= 0) ::close(peer);
  }
  void close_peer() {
    ::close(peer);
    peer = -1;
  }
};

TEST(SubRecv, ShortReadThenCloseLeavesZerosAndLogsOnce) {
  ConfigEnv env;
  Pair pair;
  ASSERT_GE(pair.peer, 0);
  ASSERT_TRUE(testsupport::send_all(pair.peer, "abc"));
  pair.close_peer();

  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(sub_recv(pair.ours, buffer, 5), -1);
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0\0", 5));
  EXPECT_EQ(std::string(buffer + 5, 3), "xxx");  // nothing beyond count is touched
  auto lines = env.log_lines_with("nlen=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("NORML"), std::string::npos);
  EXPECT_NE(lines[0].find("nlen=0, error = 0"), std::string::npos);
}

TEST(SubRecv, CountZeroOrNegativeReceivesNothing) {
  ConfigEnv env;
  Pair pair;
  ASSERT_TRUE(testsupport::send_all(pair.peer, "z"));
  char buffer[4] = {'q', 'q', 'q', 'q'};
  EXPECT_EQ(sub_recv(pair.ours, buffer, 0), 0);
  EXPECT_EQ(sub_recv(pair.ours, buffer, -7), 0);
  EXPECT_EQ(std::string(buffer, 4), "qqqq");
  // The byte is still waiting: nothing was consumed.
  EXPECT_EQ(sub_recv(pair.ours, buffer, 1), 0);
  EXPECT_EQ(buffer[0], 'z');
}

// 1024 bytes sent in small pieces (one byte at a time at first) arrive in one
// call with every byte in place.
TEST(SubRecv, CollectsManySegmentsIntoOneBuffer) {
  ConfigEnv env;
  Pair pair;
  int one = 1;
  ::setsockopt(pair.peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string data(1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);

  std::thread sender([&] {
    std::size_t done = 0;
    for (std::size_t piece = 1; done < data.size(); piece = piece < 64 ? piece + 1 : piece) {
      std::size_t n = std::min(piece, data.size() - done);
      if (!testsupport::send_all(pair.peer, data.substr(done, n))) return;
      done += n;
    }
  });
  char buffer[1024];
  EXPECT_EQ(sub_recv(pair.ours, buffer, 1024), 0);
  sender.join();
  EXPECT_EQ(std::string(buffer, 1024), data);
  EXPECT_TRUE(env.log_lines_with("nlen=").empty());
}

TEST(SubRecvWait, SilentPeerTimesOut) {
  ConfigEnv env;
  Pair pair;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sub_recv_wait(pair.ours, 1), -2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(sub_recv_wait(pair.ours, 0), -2);
  EXPECT_EQ(sub_recv_wait(pair.ours, -5), -2);  // a negative wait is no wait
}

TEST(SubRecvWait, DataOrPeerCloseMakesReadable) {
  ConfigEnv env;
  Pair pair;
  ASSERT_TRUE(testsupport::send_all(pair.peer, "hi"));
  EXPECT_EQ(sub_recv_wait(pair.ours, 30), 0);
  char buffer[2];
  EXPECT_EQ(sub_recv(pair.ours, buffer, 2), 0);

  pair.close_peer();
  // 0 (readable), not -2 (the 30 s passed): the close woke the wait.
  EXPECT_EQ(sub_recv_wait(pair.ours, 30), 0);
  EXPECT_EQ(sub_recv(pair.ours, buffer, 1), -1);
}

TEST(SubRecvWait, InvalidSocketIsAWaitError) {
  ConfigEnv env;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ::close(fd);  // a number that names no open descriptor now
  EXPECT_EQ(sub_recv_wait(fd, 1), -1);
  EXPECT_EQ(env.log_lines_with("Server Thread : Select Error (").size(), 1u);
}

TEST(SubSend, SendsEverythingAndSurvivesAClosedPeer) {
  ConfigEnv env;
  Pair pair;
  std::string big(256 * 1024, 'k');
  std::string received;
  std::thread reader([&] { received = testsupport::recv_exact(pair.peer, big.size()); });
  EXPECT_EQ(sub_send(pair.ours, big.data(), static_cast<int>(big.size())), 0);
  reader.join();
  EXPECT_EQ(received, big);
  EXPECT_EQ(sub_send(pair.ours, nullptr, 0), 0);

  // Writing to a peer that is gone fails with -1 instead of killing the
  // process with SIGPIPE (the first send may still be accepted locally).
  pair.close_peer();
  int result = 0;
  for (int i = 0; i < 100 && result == 0; ++i) result = sub_send(pair.ours, "data", 4);
  EXPECT_EQ(result, -1);
}

TEST(SubDiscsoc, PeerSeesEndOfStreamAndDescriptorIsClosed) {
  ConfigEnv env;
  Pair pair;
  int before = tcplink_test::open_fd_count();
  int ours = pair.ours;
  pair.ours = -1;
  EXPECT_EQ(sub_discsoc(ours), 0);
  EXPECT_TRUE(testsupport::wait_peer_close(pair.peer, 20s));
  EXPECT_EQ(tcplink_test::open_fd_count(), before - 1);
  EXPECT_EQ(sub_discsoc(-1), 0);
}

TEST(NPtransfer, ConnectsByAddressAndByName) {
  ConfigEnv env;
  LoopbackListener listener;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    int sock = NPtransfer(host, listener.port());
    ASSERT_GE(sock, 0);
    int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(sub_send(sock, "ping", 4), 0);
    EXPECT_EQ(testsupport::recv_exact(peer, 4), "ping");
    ::close(peer);
    sub_discsoc(sock);
  }
}

TEST(NPtransfer, FailuresGiveTheirCodesAndLeakNothing) {
  ConfigEnv env;
  int before = tcplink_test::open_fd_count();
  int closed_port = testsupport::free_port();
  ASSERT_GT(closed_port, 0);
  EXPECT_EQ(NPtransfer("no-such-host.invalid", closed_port), -2);
  EXPECT_EQ(NPtransfer("", closed_port), -2);
  EXPECT_EQ(NPtransfer(nullptr, closed_port), -2);
  EXPECT_EQ(NPtransfer("127.0.0.1", closed_port), -3);
  for (int port : {0, -1, 65536, 99999}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(NPtransfer("127.0.0.1", port), -3);
  }
  EXPECT_EQ(tcplink_test::open_fd_count(), before);
}

// Descriptors above 1023 are normal with many sessions; every function must
// handle them (a select()/FD_SET based wait would overflow here).
TEST(HighDescriptor, AboveTenTwentyThreeWorks) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int high = 1500;
  if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
    if (limit.rlim_max <= static_cast<rlim_t>(high)) GTEST_SKIP() << "descriptor limit too low";
    limit.rlim_cur = high + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  ConfigEnv env;
  Pair pair;
  ASSERT_EQ(::dup2(pair.ours, high), high);
  EXPECT_EQ(sub_recv_wait(high, 0), -2);
  ASSERT_TRUE(testsupport::send_all(pair.peer, "12345"));
  EXPECT_EQ(sub_recv_wait(high, 30), 0);
  char buffer[5];
  EXPECT_EQ(sub_recv(high, buffer, 5), 0);
  EXPECT_EQ(std::string(buffer, 5), "12345");
  EXPECT_EQ(sub_send(high, "back", 4), 0);
  EXPECT_EQ(testsupport::recv_exact(pair.peer, 4), "back");
  EXPECT_EQ(sub_discsoc(high), 0);
}

}  // namespace
