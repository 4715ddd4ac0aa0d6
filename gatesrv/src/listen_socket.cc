// Listening sockets of the client and control ports, and their error lines.
#include "listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "gatesrv_log.h"

namespace gatesrv {

int open_listen_socket(int port, bool loopback_only) {
  return open_listen_socket_at(port, loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
}

int open_listen_socket_at(int port, std::uint32_t bind_address) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    GS_LOG(GS_ERROR, "MAIN socket create error (%d)\n", errno);
    return -1;
  }
  int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // Callers pass host byte order, as INADDR_LOOPBACK and INADDR_ANY are defined, so the swap to
  // network order happens only here.
  address.sin_addr.s_addr = htonl(bind_address);
  // The range is tested before bind because the 16-bit cast above wraps: 65536 would become port
  // 0, for which the kernel picks a free port. An out-of-range port skips bind entirely.
  if (port < 0 || port > 65535 ||
      ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A port refused by the range test set no errno, so EINVAL stands in for it.
    int error = port < 0 || port > 65535 ? EINVAL : errno;
    GS_LOG(GS_ERROR, "Bind Error (%d:%d)\n", error, error);
    ::close(sock);
    return -1;
  }
  if (::listen(sock, 512) != 0) {
    GS_LOG(GS_ERROR, "Listen Error (%d)\n", errno);
    ::close(sock);
    return -1;
  }
  return sock;
}

}  // namespace gatesrv
