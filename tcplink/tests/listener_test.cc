// Multi-session listener against real loopback clients: slot ranges of the
// two ports, full sides, refused arguments, stop request.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fd_count.h"
#include "tcplink.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ConfigEnv;

std::atomic<int> g_active_sessions{0};
std::atomic<int> g_bad_fd_seen{0};

// Session routine of the tests: tells the client its slot as "slot=NNN",
// then holds the session until the client closes (bounded to about a
// minute), closes its socket and frees its slot.
void echo_slot_session(int slot) {
  int fd = GetServerFD(slot);
  if (fd <= 0) ++g_bad_fd_seen;
  char reply[16];
  std::snprintf(reply, sizeof reply, "slot=%03d", slot);
  sub_send(fd, reply, 8);
  for (int i = 0; i < 60; ++i) {
    if (sub_recv_wait(fd, 1) != 0) continue;
    char byte;
    if (::recv(fd, &byte, 1, 0) <= 0) break;
  }
  sub_discsoc(fd);
  sub_purge(slot);
  --g_active_sessions;
}

void counted_session(int slot) {
  ++g_active_sessions;
  echo_slot_session(slot);
}

class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerInit();
    port_ = testsupport::free_port_pair();
    ASSERT_GT(port_, 0);
  }

  void TearDown() override {
    for (int fd : clients_) ::close(fd);
    EXPECT_TRUE(testsupport::wait_until([] { return g_active_sessions.load() == 0; }, 90s));
    if (server_.joinable()) {
      sub_ServerStop();
      server_.join();
    }
    EXPECT_EQ(g_bad_fd_seen.load(), 0);
  }

  // Runs ServerThread in a thread and waits until it listens.
  void start(int count) {
    server_ = std::thread([this, count] {
      result_ = ServerThread(count, port_, "tsrv", counted_session);
      ended_ = true;
    });
    ASSERT_TRUE(testsupport::wait_until([this] {
      return !env_.log_lines_with("Server Thread (tsrv): Connection wait loop start (").empty();
    }));
  }

  // Connects to port_ + offset and returns the slot the session reports, or
  // -1 when the connection is closed without a reply. The client socket is
  // kept open (the session lasts) until the test ends.
  int open_session(int offset) {
    int fd = testsupport::connect_loopback(port_ + offset);
    if (fd < 0) return -2;
    clients_.push_back(fd);
    std::string reply = testsupport::recv_exact(fd, 8);
    if (reply.size() != 8 || reply.compare(0, 5, "slot=") != 0) return -1;
    return std::stoi(reply.substr(5));
  }

  ConfigEnv env_;
  int port_ = -1;
  std::thread server_;
  std::atomic<int> result_{-99};
  std::atomic<bool> ended_{false};  // set once ServerThread has returned
  std::vector<int> clients_;
};

TEST_F(Listener, NormalAndPriorityPortsUseTheirOwnSlotRanges) {
  start(320);
  EXPECT_EQ(open_session(0), 0);
  EXPECT_EQ(open_session(0), 1);
  EXPECT_EQ(open_session(1), 320);
  EXPECT_EQ(open_session(1), 321);
  // A freed slot is taken again first.
  ::close(clients_[0]);
  clients_.erase(clients_.begin());
  ASSERT_TRUE(testsupport::wait_until([] { return GetServerFD(0) == 0; }));
  EXPECT_EQ(open_session(0), 0);
  EXPECT_EQ(env_.log_lines_with("Server Thread (tsrv): Find Normal Entry on slot 1").size(), 1u);
  EXPECT_EQ(env_.log_lines_with("Server Thread (tsrv): Find Priority Entry on slot 321").size(),
            1u);
  EXPECT_EQ(env_.log_lines_with("Server Thread (tsrv): Normal Connection accepted (").size(), 3u);
}

TEST_F(Listener, FullNormalSideClosesNewNormalConnections) {
  start(2);
  EXPECT_EQ(open_session(0), 0);
  EXPECT_EQ(open_session(0), 1);
  EXPECT_EQ(open_session(0), -1);
  EXPECT_TRUE(testsupport::wait_peer_close(clients_.back(), 20s));
  EXPECT_EQ(env_.log_lines_with("ServerThread (tsrv):Too many Normal Session occuring ... "
                                "aborting current session")
                .size(),
            1u);
}

TEST_F(Listener, CountZeroRefusesNormalButServesPriority) {
  start(0);
  EXPECT_EQ(open_session(0), -1);
  EXPECT_TRUE(testsupport::wait_peer_close(clients_.back(), 20s));
  EXPECT_EQ(open_session(1), 320);
  EXPECT_EQ(env_.log_lines_with("Too many Normal Session occuring").size(), 1u);
}

TEST_F(Listener, FullPrioritySideStillServesNormalSessions) {
  start(1);
  std::set<int> slots;
  for (int i = 0; i < 320; ++i) {
    int slot = open_session(1);
    ASSERT_EQ(slot, 320 + i);
    slots.insert(slot);
  }
  EXPECT_EQ(slots.size(), 320u);
  EXPECT_EQ(open_session(1), -1);
  EXPECT_TRUE(testsupport::wait_peer_close(clients_.back(), 20s));
  EXPECT_EQ(env_.log_lines_with("ServerThread (tsrv):Too many Priority Session occuring ... "
                                "aborting current session")
                .size(),
            1u);
  EXPECT_EQ(open_session(0), 0);
}

TEST_F(Listener, StopWhileIdleEndsTheServerThread) {
  start(5);
  EXPECT_EQ(open_session(0), 0);
  sub_ServerStop();
  ASSERT_TRUE(testsupport::wait_until([this] { return ended_.load(); }, 30s));
  server_.join();
  EXPECT_EQ(result_.load(), 0);
  EXPECT_EQ(env_.log_lines_with("Server Thread (tsrv) detected terminate request").size(), 1u);
  EXPECT_EQ(env_.log_lines_with("Server Thread (tsrv): quitting").size(), 1u);
  // The listening sockets are closed; the running session is left alone.
  EXPECT_EQ(testsupport::connect_loopback(port_), -1);
  EXPECT_EQ(testsupport::connect_loopback(port_ + 1), -1);
  EXPECT_EQ(g_active_sessions.load(), 1);
}

struct RefusedCase {
  int count;
  int port;  // 0 stands for the fixture's free port
  bool routine;
  const char* line;
};

TEST_F(Listener, RefusedArgumentsOpenNoSocket) {
  const RefusedCase cases[] = {
      {321, 0, true, "Server Thread (bad): session count 321 is invalid"},
      {-1, 0, true, "Server Thread (bad): session count -1 is invalid"},
      {10, -1, true, "Server Thread (bad): port number -1 is invalid"},
      {10, 65535, true, "Server Thread (bad): port number 65535 is invalid"},
      {10, 0, false, "Server Thread (bad): session routine is missing"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.line);
    int port = c.port == 0 ? port_ : c.port;
    int before = tcplink_test::open_fd_count();
    EXPECT_EQ(ServerThread(c.count, port, "bad", c.routine ? counted_session : nullptr), -1);
    EXPECT_EQ(tcplink_test::open_fd_count(), before);
    EXPECT_EQ(env_.log_lines_with(c.line).size(), 1u);
  }
  EXPECT_TRUE(env_.log_lines_with("Server Thread Start").empty());
  EXPECT_EQ(testsupport::connect_loopback(port_), -1);
}

TEST_F(Listener, BusyPriorityPortFailsSetUpAndClosesBoth) {
  testsupport::LoopbackListener occupier(port_ + 1);
  ASSERT_GE(occupier.fd(), 0);
  int before = tcplink_test::open_fd_count();
  EXPECT_EQ(ServerThread(5, port_, "busy", counted_session), -1);
  EXPECT_EQ(tcplink_test::open_fd_count(), before);
  EXPECT_EQ(env_.log_lines_with("Server Thread (busy): SUB Bind Error (").size(), 1u);
  EXPECT_EQ(testsupport::connect_loopback(port_), -1);
}

TEST_F(Listener, SecondServerInTheSameProcessIsRefused) {
  start(1);
  EXPECT_EQ(ServerThread(1, port_, "second", counted_session), -1);
  EXPECT_EQ(open_session(0), 0);  // the first server is unaffected
}

// Takes every free descriptor number of the process while it lives.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    for (int i = 0; i < 100000; ++i) {
      int fd = ::dup(0);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  ~DescriptorExhaustion() {
    for (int fd : taken_) ::close(fd);
  }
  bool exhausted() const { return ::dup(0) < 0 && errno == EMFILE; }

 private:
  std::vector<int> taken_;
};

// Connects a socket created before the descriptors ran out.
int connect_prepared(int fd, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// With no descriptor left, a pending connection cannot be accepted: the
// listener keeps honouring stop requests and serves the connection once
// descriptors are available again.
TEST_F(Listener, OutOfDescriptorsRecoversAndStillStops) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 4096 < saved.rlim_cur ? 4096 : saved.rlim_cur;  // keeps the fill small
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  start(5);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    clients_.push_back(fd);
    std::string early;
    {
      DescriptorExhaustion full;
      ASSERT_TRUE(full.exhausted());
      ASSERT_EQ(connect_prepared(fd, port_), 0);
      if (round == 0) {
        // The listener cannot accept: nothing is served, nothing stalls.
        early = testsupport::recv_exact(fd, 8, std::chrono::milliseconds(1500));
      } else {
        // Stopping works while the connection stays pending.
        sub_ServerStop();
        EXPECT_TRUE(testsupport::wait_until([this] { return result_.load() != -99; }));
      }
    }
    if (round == 0) {
      EXPECT_EQ(early, "");
      EXPECT_EQ(testsupport::recv_exact(fd, 8), "slot=000");
    }
  }
  server_.join();
  EXPECT_EQ(result_.load(), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST(ListenerSlots, SlotNumbersOutsideTheTableAreRefused) {
  for (int slot : {-1, 640, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(GetServerFD(slot), -1);
    EXPECT_EQ(sub_purge(slot), -1);
  }
  EXPECT_EQ(GetServerFD(0), 0);
  EXPECT_EQ(GetServerFD(639), 0);
  EXPECT_EQ(sub_purge(639), 0);
  EXPECT_EQ(ServerInit(), 0);
  EXPECT_EQ(sub_ServerStop(), 0);
}

}  // namespace
