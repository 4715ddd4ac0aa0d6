// A small dialhub daemon on loopback for the engine tests: it accepts hook
// request connections, keeps the exact bytes it receives, and answers, stays
// silent, closes at once, or holds every connection until released.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/loopback.h"

namespace macroeng_test {

// Little-endian 32-bit words as bytes.
std::string words(const std::vector<std::int32_t>& values);

class DialhubDaemon {
 public:
  enum class Mode { kAnswer, kSilent, kClose, kHold };

  // Serves up to `connections` connections in `mode`; answers with `reply`.
  DialhubDaemon(Mode mode, int connections, std::vector<std::int32_t> reply = {1, 2, 3});
  ~DialhubDaemon();
  DialhubDaemon(const DialhubDaemon&) = delete;
  DialhubDaemon& operator=(const DialhubDaemon&) = delete;

  int port() const { return listener_.port(); }
  // Connections accepted so far.
  int accepted();
  // Bytes received on each connection: the 20-byte request, then (when
  // answered) the 12-byte closing header, up to the engine's close.
  std::vector<std::string> received();
  // Lets a kHold daemon answer every held connection.
  void release();
  // Waits until the serving thread has finished.
  void join();

 private:
  void serve();
  void answer(int fd, std::size_t index);

  Mode mode_;
  int connections_;
  std::string reply_;
  testsupport::LoopbackListener listener_;
  std::mutex lock_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::atomic<bool> stopping_{false};
  int accepted_ = 0;
  std::vector<std::string> received_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace macroeng_test
