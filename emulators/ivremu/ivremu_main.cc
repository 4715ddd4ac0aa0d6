// ivremu: console emulator of a Comverse voice platform. Listens on the port
// of the configuration value prt_comverse, serves the first application that
// connects, and ends when that connection ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "baseutil.h"
#include "message_loop.h"

namespace {

constexpr char kSource[] = "ivremu";
constexpr char kPortValue[] = "prt_comverse";
constexpr int kBacklog = 10;

// Sets up the listening socket on port. Returns it, or -1 after logging why.
int listen_on(int port) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    logputd(0, kSource, __LINE__, "MAIN socket create error (%d)\n", errno);
    return -1;
  }
  int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    logputd(0, kSource, __LINE__, "Bind Error (%d:%d)\n", error, error);
    ::close(sock);
    return -1;
  }
  if (::listen(sock, kBacklog) != 0) {
    logputd(0, kSource, __LINE__, "Listen Error (%d)\n", errno);
    ::close(sock);
    return -1;
  }
  return sock;
}

// Waits, a second at a time, until a connection is pending and accepts it.
// Returns the connected socket, or -1 after a failed wait.
int accept_one(int listener) {
  for (;;) {
    pollfd entry{listener, POLLIN, 0};
    int ready = ::poll(&entry, 1, 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      int error = errno;
      logputd(1, kSource, __LINE__, "Select Error (%d:%d:%d)\n", ready, error, error);
      return -1;
    }
    if (ready == 0) continue;
    int sock = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int error = errno;
    if (sock < 0) {
      // A connection that went away before it was accepted: keep waiting.
      logputd(0, kSource, __LINE__, "Accept Error (%d)\n", error);
      continue;
    }
    logputd(1, kSource, __LINE__, "Normal Connection accepted (%d:%d)\n", sock, 0);
    return sock;
  }
}

}  // namespace

int main() {
  logputd(1, kSource, __LINE__, "Comverse Emulator start\n");
  char value[128];
  if (sub_regread(kPortValue, value, sizeof value) != 0) {
    logputd(0, kSource, __LINE__, "Registry key %s not found\n", kPortValue);
    return 1;
  }
  int port = std::atoi(value);
  logputd(1, kSource, __LINE__, "Comverse Emulator port = %d\n", port);
  if (port <= 0 || port > 65535) {
    logputd(0, kSource, __LINE__, "%s is not a port number (%s)\n", kPortValue, value);
    return 1;
  }
  int listener = listen_on(port);
  if (listener < 0) return 1;

  logputd(1, kSource, __LINE__, "Connection wait loop start (%d)\n", port);
  int sock = accept_one(listener);
  if (sock < 0) {
    ::close(listener);
    logputd(0, kSource, __LINE__, "Client request server main thread terminated\n");
    return 1;
  }
  // Only this connection is served; the listening socket stays open unused.
  ivremu::run_message_loop(sock);
  ::close(sock);
  ::close(listener);
  return 0;
}
