// The storage behind the status counters, shared by the counters (stats.cc),
// which bump it, and the STATUS report (status_report.cc), which reads it.
// Nothing else includes this header: the request paths use stats.h.
//
// Thread-safety: every figure is an atomic, read and written relaxed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "stats.h"

namespace gatesrv::stats::figures {

using Clock = std::chrono::steady_clock;
using Counter = std::atomic<std::uint64_t>;

// Upper bounds (seconds) of the latency buckets; a last bucket takes the rest.
inline constexpr double kBucketBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                    0.5,   1,      2.5,   5,    10,    30,    60};
inline constexpr int kBounds = sizeof kBucketBounds / sizeof kBucketBounds[0];
inline constexpr int kBuckets = kBounds + 1;
inline constexpr int kWindowSeconds = 60;

struct Totals {
  Counter sessions_started{0};
  Counter sessions_refused{0};
  std::atomic<std::int64_t> sessions_open{0};
  std::atomic<std::int64_t> sessions_peak{0};
  Counter broken{0};
  Counter select{0};
  Counter write_direct{0};
  Counter write_cached{0};
  Counter unknown{0};
  Counter replies_ng{0};
  Counter refused[kRefusalKinds] = {};
  std::atomic<std::int64_t> connections_waiting{0};
  Counter latency[kBuckets] = {};
  Counter latency_ns{0};
  Counter cache_stored{0};
  Counter cache_executed{0};
  Counter cache_retries{0};
  Counter cache_backups{0};
  Counter cache_reloaded{0};
  Counter cache_bad_data{0};
};

struct GroupFigures {
  std::atomic<int> configured{0};
  std::atomic<std::int64_t> waiting{0};
  Counter waits{0};
  Counter wait_ns{0};
  Counter wait_failures{0};
};

// One second of the latency window: the second it holds and its counts. A
// record of another second is cleared by the first request that reuses it.
struct WindowSecond {
  std::atomic<std::int64_t> second{-1};
  std::atomic<std::uint32_t> counts[kBuckets] = {};
};

extern Totals totals;
extern GroupFigures groups[kMaxGroups];
extern std::atomic<int> configured_groups;
// Monotonic milliseconds (plus one, so 0 means free) at which each cache
// slot took its text.
extern std::atomic<std::int64_t> slot_filled_at[kMaxCacheSlots];
extern const std::time_t start_wall;
extern const Clock::time_point start_steady;

// Monotonic milliseconds now.
std::int64_t steady_ms();

// The q-quantile of the last minute's latencies, interpolated inside its
// bucket as Prometheus' histogram_quantile does; 0 without requests.
double window_quantile(double q);

}  // namespace gatesrv::stats::figures
