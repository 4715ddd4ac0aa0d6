// Loopback sockets for tests: a free port, a listener, a client connection.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

// A TCP port on 127.0.0.1 that is free and stays reserved for this test
// process until it ends. It lies below the kernel's range of ports for
// outgoing connections (32768 and up), so that no client connection of a
// test running meanwhile can take it before the program under test binds
// it; and every test process reserves the ports it hands out (a lock on a
// file per port in /tmp/ulm-test-ports, which the kernel drops when the
// process ends), so no two test processes running at the same time are ever
// given the same port. The port is handed out once per process.
int free_port();
// Two such ports side by side: the first; the second is one above it.
int free_port_pair();

// Listening socket on 127.0.0.1 (port 0 picks one). fd() is -1 on failure.
class LoopbackListener {
 public:
  explicit LoopbackListener(int port = 0, int backlog = 64);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }
  // Accepts one connection within `limit`; -1 on time-out.
  int accept_one(std::chrono::milliseconds limit = std::chrono::seconds(20));

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connects to 127.0.0.1:port; -1 on failure.
int connect_loopback(int port);
// Sends all bytes; false on failure.
bool send_all(int fd, const std::string& bytes);
// Receives exactly n bytes within `limit`; returns what arrived (shorter on
// close or time-out).
std::string recv_exact(int fd, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20));
// Receives until the peer closes or `limit` passes.
std::string recv_until_close(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));
// True when the peer closed the connection (EOF) within `limit`.
bool wait_peer_close(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace testsupport
