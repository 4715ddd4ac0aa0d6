// A small bridge server for the load emulator's tests: listens on a loopback
// port, reads one four-byte frame per connection and answers in a fixed way.
//
// Thread-safety: the accept loop runs on a thread of its own; the accessors
// may be called from the test's thread at any time.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace emutest {

enum class StubReply {
  kRowsThenOk,  // two "OK:" rows then "OK;" for a SELECT, "OK;" for anything else
  kNg,          // "NG"
  kClose,       // closes the connection without a reply
  kShort,       // "OK" (two bytes)
  kOversized,   // a header announcing 40000 bytes, then a few of them and a close
  kHold,        // keeps the connection open without a reply until the stub ends
};

class BridgeStub {
 public:
  // Binds a loopback port; listens at once when listen_now, else only after
  // start_listening (connections are refused until then).
  explicit BridgeStub(StubReply reply, bool listen_now = true);
  ~BridgeStub();
  BridgeStub(const BridgeStub&) = delete;
  BridgeStub& operator=(const BridgeStub&) = delete;

  int port() const { return port_; }
  bool start_listening();
  int connections() const { return connections_.load(); }
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int sock);

  StubReply reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace emutest
