// Loopback TCP helpers for tests.
#include "testsupport/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {
namespace {

// Provides the loopback TCP pieces of a test: ports that parallel test processes do not share, a
// listener, a client connection and bounded reads. A port is first locked through its file, then
// tried with a short-lived listener, and only then handed out. The receiving helpers fix one
// deadline at the start and give each poll what is left of it, so several small arrivals share a
// single limit.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Stops at 0 because poll takes a negative time-out as "wait forever". With a 20 s limit and 3 s
  // gone this gives 17000; past the deadline poll just checks and returns.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The folder of the port reservations that all test processes share.
constexpr const char* kReservationFolder = "/tmp/ulm-test-ports";

// Reserves `port` for this process: an exclusive lock on its file in the
// shared folder, held (the descriptor kept open, not inherited by children)
// until the process ends, when the kernel drops it. False when another
// living test process holds it.
bool reserve_port(int port) {
  static std::mutex held_mutex;
  static std::vector<int> held;  // the lock files' descriptors, never closed
  // The umask can strip bits from mkdir's mode, so the process that created the folder sets them
  // again; other users' test processes must be able to add files here.
  if (::mkdir(kReservationFolder, 01777) == 0) ::chmod(kReservationFolder, 01777);
  const std::string path = std::string(kReservationFolder) + "/" + std::to_string(port);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  // LOCK_NB makes a taken port fail at once instead of waiting for its holder. The lock belongs to
  // this open of the file, so a second call for the same port in this process fails too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> hold(held_mutex);
  // Closing this descriptor would release the lock, so it is only stored.
  held.push_back(fd);
  return true;
}

}  // namespace

namespace {

// The first of `count` side-by-side ports that this process has reserved and
// found free; 0 when the range holds none.
int free_ports(int count) {
  constexpr int kFirst = 20000;
  constexpr int kCount = 12000;  // up to 31999
  // Processes start at different places to avoid competing for the same ports: pid 1000 gives
  // 7919000 % 12000 = 11000, so its search begins at port 31000.
  static std::atomic<int> next{static_cast<int>((::getpid() * 7919L) % kCount)};
  for (int attempt = 0; attempt < kCount; ++attempt) {
    // The modulus keeps the whole group within the range: for a pair it is 11999, so the highest
    // pair is 31998 and 31999.
    const int first = kFirst + next.fetch_add(count) % (kCount - count + 1);
    bool usable = true;
    for (int port = first; usable && port < first + count; ++port) {
      // The lock says nothing about programs outside the tests, hence the trial bind. The
      // temporary listener closes at the end of this statement, leaving the port free for the
      // caller.
      usable = reserve_port(port) && LoopbackListener(port, 1).fd() >= 0;
    }
    if (usable) return first;
  }
  return 0;
}

}  // namespace

int free_port() {
  int port = free_ports(1);
  if (port > 0) return port;
  LoopbackListener probe(0, 1);  // the whole range is taken: any port
  return probe.port();
}

int free_port_pair() { return free_ports(2); }

LoopbackListener::LoopbackListener(int port, int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Lets bind succeed while old connections on the port are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr = loopback_address(port);
  socklen_t len = sizeof addr;
  // On success getsockname overwrites addr with the bound address, which is how port 0 turns into
  // the real port number.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, backlog) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

int LoopbackListener::accept_one(std::chrono::milliseconds limit) {
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
  // The caller owns the returned descriptor and must close it.
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the test
    // process. A send may take only part of the bytes, so the loop goes on from `done`.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string recv_exact(int fd, std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
    // Never asks for more than is missing, so later bytes stay in the socket for the next call: n
    // = 5000 asks for at most 4096, then 904 if that came in full.
    std::size_t want = std::min(sizeof buf, n - out.size());
    ssize_t got = ::recv(fd, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::string recv_until_close(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) break;
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

bool wait_peer_close(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got == 0) return true;
    // A reset counts as closed too. Received data is thrown away and the wait goes on.
    if (got < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

}  // namespace testsupport
