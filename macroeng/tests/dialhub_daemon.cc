// The test dialhub daemon.
#include "dialhub_daemon.h"

#include <unistd.h>

#include <chrono>

namespace macroeng_test {

// Plays the daemon's side of a hook request on one background thread, serving connections in turn.
// For each one it reads the 20-byte request, stores it in received_, and lets the mode decide what
// happens to the socket. Answered connections later get their remaining bytes appended to the same
// element. The test thread reads the results through lock_ and should join first to see them
// complete.
std::string words(const std::vector<std::int32_t>& values) {
  std::string out;
  for (std::int32_t value : values) {
    // Shifting unsigned bits keeps negative values well defined; 1001 (0x3E9) becomes E9 03 00 00.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  }
  return out;
}

DialhubDaemon::DialhubDaemon(Mode mode, int connections, std::vector<std::int32_t> reply)
    : mode_(mode), connections_(connections), reply_(words(reply)) {
  // Started in the body, when every member serve uses has been constructed.
  thread_ = std::thread([this] { serve(); });
}

DialhubDaemon::~DialhubDaemon() {
  // The flag ends the accept loop and release ends a kHold wait; without both, join could block
  // until a 90-second limit. held_ is closed only after the thread that fills it is gone.
  stopping_.store(true);
  release();
  join();
  for (int fd : held_) ::close(fd);
}

int DialhubDaemon::accepted() {
  std::lock_guard<std::mutex> hold(lock_);
  return accepted_;
}

std::vector<std::string> DialhubDaemon::received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

void DialhubDaemon::release() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
  }
  released_cv_.notify_all();
}

void DialhubDaemon::join() {
  // A second call does nothing, so the destructor may follow a test's own join.
  if (thread_.joinable()) thread_.join();
}

void DialhubDaemon::answer(int fd, std::size_t index) {
  testsupport::send_all(fd, reply_);
  std::string rest = testsupport::recv_until_close(fd, std::chrono::seconds(20));
  std::lock_guard<std::mutex> hold(lock_);
  // Addressed by index because the vector may have moved its elements as it grew.
  received_[index] += rest;
}

void DialhubDaemon::serve() {
  std::vector<std::pair<int, std::size_t>> waiting;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (int n = 0; n < connections_;) {
    int fd = listener_.accept_one(std::chrono::milliseconds(200));
    if (fd < 0) {
      // A failed accept does not count as a connection; the short wait lets the loop notice
      // stopping_.
      if (stopping_.load() || std::chrono::steady_clock::now() > deadline) break;
      continue;
    }
    ++n;
    std::string request = testsupport::recv_exact(fd, 20, std::chrono::seconds(20));
    std::size_t index;
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++accepted_;
      received_.push_back(request);
      index = received_.size() - 1;
    }
    switch (mode_) {
      case Mode::kAnswer:
        answer(fd, index);
        ::close(fd);
        break;
      case Mode::kClose:
        ::close(fd);
        break;
      case Mode::kSilent:
        held_.push_back(fd);
        break;
      case Mode::kHold:
        waiting.emplace_back(fd, index);
        break;
    }
  }
  // Held connections are answered only after the accept loop ends, so release alone does not help
  // while fewer than connections_ have arrived.
  if (mode_ != Mode::kHold) return;
  {
    std::unique_lock<std::mutex> hold(lock_);
    released_cv_.wait_for(hold, std::chrono::seconds(90), [this] { return released_; });
  }
  for (auto& [fd, index] : waiting) {
    answer(fd, index);
    ::close(fd);
  }
}

}  // namespace macroeng_test
