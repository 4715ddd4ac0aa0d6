// Datagram Unix socket that receives sd_notify messages in tests.
#include "notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace gatemon_test {

// Collects sd_notify datagrams in arrival order, so that a test can wait for one and then look at
// its neighbours by index. wait_for searches messages_ and calls drain between searches; nothing
// is ever removed, so an index stays valid. An fd_ of -1 marks a socket that failed to open or was
// shut.
NotifySocket::NotifySocket() {
  path_ = dir_.file("notify");
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The copy below includes the terminating null, so a path exactly as long as sun_path is refused
  // too.
  if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) {
    shut();
    return;
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) shut();
}

NotifySocket::~NotifySocket() { shut(); }

void NotifySocket::shut() {
  if (fd_ >= 0) ::close(fd_);
  // Keeps a second call, such as the destructor's, from closing a descriptor number that has since
  // been reused.
  fd_ = -1;
  ::unlink(path_.c_str());
}

void NotifySocket::drain(std::chrono::milliseconds limit) {
  if (fd_ < 0) return;
  int timeout = static_cast<int>(limit.count());
  for (int round = 0; round < 10000; ++round) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout) != 1) return;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return;
    messages_.emplace_back(buffer, static_cast<std::size_t>(n));
    // Only the first poll waits; later rounds take what is already queued.
    timeout = 0;
  }
}

int NotifySocket::wait_for(const std::string& needle, std::size_t from,
                           std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (std::size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].find(needle) != std::string::npos) return static_cast<int>(i);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after the search, so messages from the last drain still count.
    if (left.count() <= 0 || fd_ < 0) return -1;
    drain(std::min(left, std::chrono::milliseconds(200)));
  }
}

}  // namespace gatemon_test
