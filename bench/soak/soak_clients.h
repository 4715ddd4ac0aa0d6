// The soak's client side: many threads that talk to a running bridge server
// over loopback, mixing SELECTs and WRITEs (each WRITE inserts a unique id)
// with faults (bad frame lengths, half frames, binary garbage on both ports,
// clients that stall or vanish mid-request), and the tallies they keep.
//
// Thread-safety: one ClientPool is driven from one thread; its client
// threads share the tallies (atomics) and the id books (each behind a lock).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

// Counters of everything the clients did and saw.
struct Tally {
  // Requests whose text was sent whole (SELECT and WRITE, faults excluded).
  std::atomic<long> requests{0};
  std::atomic<long> selects{0};
  std::atomic<long> writes{0};
  std::atomic<long> writes_cache_on{0};  // sent while WriteCashe was 1
  // Replies by kind.
  std::atomic<long> ok_final{0};       // "OK;"
  std::atomic<long> ng{0};             // "NG"
  std::atomic<long> row_frames{0};     // "OK:..." rows
  std::atomic<long> no_reply{0};       // closed (or timed out) without a final frame
  std::atomic<long> connect_failed{0}; // client port refused (server down)
  // Faults injected, by kind.
  std::atomic<long> bad_length{0};     // lengths -1, 1025, 2^31-1
  std::atomic<long> half_frame{0};     // header or text cut short, then close or stall
  std::atomic<long> garbage_client{0}; // random bytes on the client port
  std::atomic<long> garbage_control{0};// random bytes on the control port
  std::atomic<long> stalled{0};        // connected, silent for a while
  std::atomic<long> vanished{0};       // full request sent, gone before the reply
  // A malformed frame that the server answered although it must close
  // without reply.
  std::atomic<long> bad_frame_answered{0};
  // Replies that are neither rows, "OK;" nor "NG".
  std::atomic<long> strange_reply{0};
  // Counter increments (a WRITE that is not idempotent) by answer.
  std::atomic<long> increments_acked{0};
  std::atomic<long> increments_refused{0};
  std::atomic<long> increments_unanswered{0};

  long faults() const {
    return bad_length + half_frame + garbage_client + garbage_control + stalled + vanished;
  }
};

// Ids of the WRITEs: acknowledged ("OK;" received), refused ("NG") and
// unknown (no final reply: vanished client, server stopped meanwhile).
class IdBook {
 public:
  void add(std::vector<std::int64_t>& book, std::int64_t id) {
    std::lock_guard<std::mutex> hold(mutex_);
    book.push_back(id);
  }
  std::vector<std::int64_t> acked, refused, unknown;
  std::mutex mutex_;
};

struct PoolSettings {
  int client_port = 0;
  int control_port = 0;
  int clients = 256;
  std::string table;
  // When set, one WRITE in four is "update <counter_table> set n = n + 1"
  // instead of a keyed insert (cached WRITEs only).
  std::string counter_table;
  // Seconds a request may wait for its reply (the server's own lookup gives
  // up after about one minute).
  int reply_limit_s = 120;
};

class ClientPool {
 public:
  ClientPool(PoolSettings settings, Tally* tally, IdBook* ids,
             const std::atomic<int>* cache_on);
  ~ClientPool();
  // Starts the client threads; they run until stop().
  void start();
  // Asks every client to end after its current action and joins them
  // (bounded by the reply limit of the actions in flight).
  void stop();
  // Time of the last "OK;" that ended a SELECT (a cached WRITE is answered
  // without the database, so only SELECTs show that the database serves).
  std::chrono::steady_clock::time_point last_ok() const;

 private:
  void client_main(int number);
  PoolSettings settings_;
  Tally* tally_;
  IdBook* ids_;
  const std::atomic<int>* cache_on_;
  std::atomic<bool> running_{false};
  std::atomic<std::int64_t> next_id_{1};
  std::atomic<std::int64_t> last_ok_ns_{0};
  std::vector<std::thread> threads_;
};

}  // namespace soak
