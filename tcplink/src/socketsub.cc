// Transfer primitives: connect, receive exactly n bytes, wait for readable
// data, send a whole buffer, close. Every wait is a poll(), every send uses
// MSG_NOSIGNAL, names resolve through getaddrinfo (IPv4).
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "baseutil.h"
#include "listener_table.h"
#include "tcplink.h"

namespace {

// Completes a connect() that a signal interrupted: the connection goes on in
// the background, so wait until the socket is writable and read its result.
bool finish_interrupted_connect(int sock) {
  pollfd pfd{sock, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
  return error == 0;
}

// Fills address with the first IPv4 address of host (name or dotted address).
bool resolve_ipv4(const char* host, sockaddr_in* address) {
  if (host == nullptr || host[0] == '\0') return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  std::memcpy(address, found->ai_addr, sizeof *address);
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

extern "C" {

int ServerInit(void) {
  tcplink::clear_listener_table();
  return 0;
}

int NPtransfer(const char* host, int port) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sock < 0) return -3;

  sockaddr_in address{};
  if (!resolve_ipv4(host, &address)) {
    ::close(sock);
    return -2;
  }
  if (port <= 0 || port > 65535) {
    ::close(sock);
    return -3;
  }
  address.sin_port = htons(static_cast<uint16_t>(port));

  int result = ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (result != 0 && !(errno == EINTR && finish_interrupted_connect(sock))) {
    ::close(sock);
    return -3;
  }
  return sock;
}

int sub_recv(int sock, char* buffer, int count) {
  if (count <= 0) return 0;
  if (buffer == nullptr) return -1;
  std::memset(buffer, 0, static_cast<std::size_t>(count));
  int done = 0;
  while (done < count) {
    ssize_t n = ::recv(sock, buffer + done, static_cast<std::size_t>(count - done), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      logput(1, __FILE__, __LINE__, "nlen=%d, error = %d\n", static_cast<int>(n),
             n < 0 ? errno : 0);
      return -1;
    }
    done += static_cast<int>(n);
  }
  return 0;
}

int sub_recv_wait(int sock, int seconds) {
  using Clock = std::chrono::steady_clock;
  if (seconds < 0) seconds = 0;
  // poll() takes milliseconds in an int; longer waits are cut to about 24 days.
  const long long total_ms = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000LL;
  const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);

  pollfd pfd{sock, POLLIN, 0};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    int wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    int ready = ::poll(&pfd, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return -2;
    int error = errno;
    if (ready < 0 || (pfd.revents & POLLNVAL) != 0) {
      if (ready > 0) error = EBADF;
      logput(1, __FILE__, __LINE__, "Server Thread : Select Error (%d:%d:%d)\n",
             ready > 0 ? -1 : ready, error, error);
      return -1;
    }
    return 0;  // data waiting, peer closed, or a pending error for recv to report
  }
}

int sub_send(int sock, const char* data, int count) {
  if (count <= 0) return 0;
  if (data == nullptr) return -1;
  int done = 0;
  while (done < count) {
    ssize_t n = ::send(sock, data + done, static_cast<std::size_t>(count - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int>(n);
  }
  return 0;
}

int sub_discsoc(int sock) {
  if (sock < 0) return 0;
  ::shutdown(sock, SHUT_WR);
  ::close(sock);
  return 0;
}

}  // extern "C"
