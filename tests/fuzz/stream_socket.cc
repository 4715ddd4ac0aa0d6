// Socket pair holding a fuzz input as the peer's stream.
#include "stream_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fuzzenv {

StreamSocket::StreamSocket(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("socketpair");
    std::abort();
  }
  reader_ = fds[0];
  writer_ = fds[1];
  std::size_t done = 0;
  // Nobody reads reader_ until the constructor returns, so the whole input has to fit in the
  // socket buffer, or send would block.
  while (done < size) {
    ssize_t n = ::send(writer_, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::perror("send");
      std::abort();
    }
    // Once all bytes are queued, shutting down the sending side lets the reader see end of stream
    // after the last one.
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(writer_, SHUT_WR);
}

StreamSocket::~StreamSocket() {
  ::close(reader_);
  ::close(writer_);
}

}  // namespace fuzzenv
