// A real sd_notify receiving socket for service-mode tests: a datagram Unix
// socket in a temporary folder whose path goes into NOTIFY_SOCKET.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace gatemon_test {

class NotifySocket {
 public:
  NotifySocket();
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  // "NOTIFY_SOCKET=<path>", for the child's environment.
  std::string env() const { return "NOTIFY_SOCKET=" + path_; }
  // Closes and removes the socket: later reports of the service fail.
  void shut();

  // Reads the messages that arrived so far (waiting at most `limit` for the
  // first) into messages().
  void drain(std::chrono::milliseconds limit = std::chrono::milliseconds(0));
  // Waits until a message holding `needle` has arrived (counting from message
  // index `from`); returns its index or -1 after `limit`.
  int wait_for(const std::string& needle, std::size_t from = 0,
               std::chrono::milliseconds limit = std::chrono::seconds(30));
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  testsupport::TempDir dir_;
  std::string path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

}  // namespace gatemon_test
