// One simulated client of the bridge server: sends its requests one
// connection at a time and checks the replies, adding its failures to totals
// shared by every client thread.
//
// Thread-safety: ClientTotals is updated atomically by any number of client
// threads; ClientConfig is read-only while threads run.
#pragma once

#include <atomic>
#include <string>

namespace gatecli {

// Reply buffer of one client thread; a reply of more than
// kReplyBufferSize - 1 bytes is refused.
inline constexpr int kReplyBufferSize = 32768;
// Connection attempts per request before the request counts as failed.
inline constexpr int kConnectAttempts = 100;
// Pause after a failed connection attempt, in milliseconds.
inline constexpr int kConnectRetryPauseMs = 1000;

struct ClientTotals {
  std::atomic<int> errors{0};     // failed requests (ERROR)
  std::atomic<int> retries{0};    // failed connection attempts (RETRY)
  std::atomic<int> max_retry{0};  // most failed attempts before one connection (MAXRETRY)
  std::atomic<int> running{0};    // client threads that have not ended yet

  // Raises max_retry to attempts if that is larger.
  void raise_max_retry(int attempts);
};

struct ClientConfig {
  std::string host;
  int port = 0;
  std::string query;   // sent for even request numbers
  std::string insert;  // sent for odd request numbers
};

// Runs requests requests against the server of config, counting into
// *totals. Does not touch totals->running.
void run_client(const ClientConfig& config, int requests, ClientTotals* totals);

}  // namespace gatecli
