// Status counters of the bridge server: every figure that the control port's
// STATUS request reports, kept in one place. Request paths bump them with
// one call each; the STATUS report (status_report.h) reads them all and
// formats the reply. A leaf: it uses no other part of the server.
//
// Thread-safety: every function may be called from any thread at any time.
// Counters are relaxed atomics (no lock on any request path); the report
// reads each figure once, so figures of one reply may be a moment apart.
// Latency quantiles of the last minute are estimates from fixed buckets.
#pragma once

#include <chrono>

namespace gatesrv::stats {

// Groups whose pool and wait figures are kept: 0 .. kMaxGroups-1. A request
// for a group outside this range is counted only in the totals.
inline constexpr int kMaxGroups = 100;
// Cache slots whose age is kept: 0 .. kMaxCacheSlots-1, the write cache's
// slots (kCacheSlots, write_cache.h).
inline constexpr int kMaxCacheSlots = 1024;

enum class Request { kSelect, kWriteDirect, kWriteCached, kUnknown };

// Why a client's request was refused, as the label of requests_refused_total.
// The first group ends a session instead of a count by kind, so that the
// sessions add up to broken, kind and these counts; the second refuses a
// connection before it takes a session.
enum class Refusal {
  kNulByte,          // a SELECT or WRITE text holding a NUL byte
  kDataBroken,       // a text whose fields do not parse
  kBadGroup,         // a group field that is not a number
  kNoGroup,          // a group without any connection configured
  kNoSetting,        // WriteCashe could not be read
  kTooManySessions,  // every session entry in use ("Too many session request")
  kPendingCap,       // gsv_max_pending_per_client connections of its address wait
  kPendingFull,      // the set of waiting connections is full
  kRequestTimeout,   // the whole request did not arrive in gsv_request_timeout
};
inline constexpr int kRefusalKinds = 9;

// ---- sessions (client listener) ----
void session_started();  // a session entry was taken and its thread runs
void session_ended();    // the session thread is done with its client
void session_refused();  // refused: "Too many session request"
// A connection entered (+1) or left (-1) the set of connections waiting for
// their whole request.
void connections_waiting(int change);

// ---- requests (request processing) ----
// A framing or length error on the client port (the request never ran).
void broken_request();
// A whole request text arrived on this thread: starts its latency clock.
void request_received();
void count_request(Request kind);
void request_refused(Refusal reason);
// A reply frame was sent on this thread. A final frame ("OK;" or "NG") ends
// the request: its latency is recorded; "NG" is also counted.
void reply_sent(const char* text);

// One wait for a pooled connection of a group whose connections were all
// busy, counted from construction to destruction: waiting now, waits and
// wait time. failed() marks a wait that ends without a connection.
class PoolWait {
 public:
  explicit PoolWait(int group);
  ~PoolWait();
  PoolWait(const PoolWait&) = delete;
  PoolWait& operator=(const PoolWait&) = delete;
  void failed();

 private:
  int group_;
  std::chrono::steady_clock::time_point began_;
};

// ---- pool (server main thread) ----
// Group `group` was configured with `connections` connections at logon.
void pool_configured(int group, int connections);

// ---- write cache ----
void cache_slot_filled(int slot);  // a slot took a text (stored or reloaded)
void cache_slot_freed(int slot);   // a slot became free
void cache_stored();               // a client's WRITE was taken into the cache
void cache_executed();             // a cached text ran successfully
void cache_retry();                // a cached text failed and stays for a retry
void cache_backup_written();       // a backup file was written
void cache_reloaded();             // one text was reloaded at start (file or journal)
void cache_bad_data_written();     // one text was written to a bad-data file

}  // namespace gatesrv::stats
