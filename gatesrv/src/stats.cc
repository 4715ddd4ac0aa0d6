// The bridge server's status counters and the STATUS reply text.
#include "stats.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "baseutil.h"
#include "client_access.h"
#include "datasource_definition.h"
#include "dblink.h"
#include "framing/status_names.h"
#include "server_state.h"
#include "write_cache.h"

namespace gatesrv::stats {
namespace {

using Clock = std::chrono::steady_clock;
using Counter = std::atomic<std::uint64_t>;
constexpr auto kRelaxed = std::memory_order_relaxed;

// Upper bounds (seconds) of the latency buckets; a last bucket takes the rest.
constexpr double kBucketBounds[] = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                    0.5,   1,      2.5,   5,    10,    30,    60};
constexpr int kBounds = sizeof kBucketBounds / sizeof kBucketBounds[0];
constexpr int kBuckets = kBounds + 1;
constexpr int kWindowSeconds = 60;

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

Totals totals;
GroupFigures groups[kMaxGroups];
std::atomic<int> configured_groups{0};
WindowSecond window[kWindowSeconds];
// Monotonic milliseconds (plus one, so 0 means free) at which each cache
// slot took its text.
std::atomic<std::int64_t> slot_filled_at[kCacheSlots] = {};

const std::time_t start_wall = std::time(nullptr);
const Clock::time_point start_steady = Clock::now();

thread_local bool request_open = false;
thread_local Clock::time_point request_start;

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

std::int64_t steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

int bucket_of(double seconds) {
  for (int i = 0; i < kBounds; ++i) {
    if (seconds <= kBucketBounds[i]) return i;
  }
  return kBounds;
}

void record_latency(Clock::duration elapsed) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (ns < 0) ns = 0;
  int bucket = bucket_of(static_cast<double>(ns) / 1e9);
  totals.latency[bucket].fetch_add(1, kRelaxed);
  totals.latency_ns.fetch_add(static_cast<std::uint64_t>(ns), kRelaxed);

  std::int64_t now = steady_seconds();
  WindowSecond& record = window[now % kWindowSeconds];
  std::int64_t held = record.second.load(kRelaxed);
  if (held != now && record.second.compare_exchange_strong(held, now, kRelaxed)) {
    for (auto& count : record.counts) count.store(0, kRelaxed);
  }
  record.counts[bucket].fetch_add(1, kRelaxed);
}

// The q-quantile of the last minute's latencies, interpolated inside its
// bucket as Prometheus' histogram_quantile does; 0 without requests.
double window_quantile(double q) {
  std::uint64_t counts[kBuckets] = {};
  std::uint64_t total = 0;
  std::int64_t now = steady_seconds();
  for (const WindowSecond& record : window) {
    std::int64_t second = record.second.load(kRelaxed);
    if (second < 0 || second <= now - kWindowSeconds || second > now) continue;
    for (int b = 0; b < kBuckets; ++b) {
      std::uint64_t n = record.counts[b].load(kRelaxed);
      counts[b] += n;
      total += n;
    }
  }
  if (total == 0) return 0;
  double rank = q * static_cast<double>(total);
  std::uint64_t below = 0;
  for (int b = 0; b < kBuckets; ++b) {
    if (counts[b] == 0 || static_cast<double>(below + counts[b]) < rank) {
      below += counts[b];
      continue;
    }
    if (b == kBounds) return kBucketBounds[kBounds - 1];
    double lower = b == 0 ? 0 : kBucketBounds[b - 1];
    double share = (rank - static_cast<double>(below)) / static_cast<double>(counts[b]);
    return lower + (kBucketBounds[b] - lower) * share;
  }
  return kBucketBounds[kBounds - 1];
}

// Labels of requests_refused_total, in the order of Refusal.
constexpr const char* kRefusalLabels[kRefusalKinds] = {
    "nul_byte",          "data_broken",  "bad_group",    "no_group",       "no_setting",
    "too_many_sessions", "pending_cap",  "pending_full", "request_timeout"};

GroupFigures* group_figures(int group) {
  return group >= 0 && group < kMaxGroups ? &groups[group] : nullptr;
}

// A decimal configuration value, or `missing` when it cannot be read.
int config_number(const char* name, int missing) {
  char value[512];
  if (sub_regread(name, value, sizeof value) != 0) return missing;
  return decimal_value(value);
}

class Writer {
 public:
  void line(const char* name, std::uint64_t value) {
    append("%s %" PRIu64 "\n", name, value);
  }
  void line(const char* name, std::int64_t value) { append("%s %" PRId64 "\n", name, value); }
  void line(const char* name, int value) { append("%s %d\n", name, value); }
  void seconds(const char* name, double value) { append("%s %.6f\n", name, value); }
  void text(const char* name, const char* value) { append("%s %s\n", name, value); }
  void labelled(const char* name, const char* label, std::uint64_t value) {
    append("%s:%s %" PRIu64 "\n", name, label, value);
  }
  void labelled(const char* name, int label, std::int64_t value) {
    append("%s:%d %" PRId64 "\n", name, label, value);
  }
  void labelled(const char* name, int label, std::uint64_t value) {
    append("%s:%d %" PRIu64 "\n", name, label, value);
  }
  void labelled_seconds(const char* name, int label, double value) {
    append("%s:%d %.6f\n", name, label, value);
  }
  std::string& out() { return out_; }

 private:
  template <typename... Args>
  void append(const char* format, Args... args) {
    char buffer[160];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out_.append(buffer, static_cast<std::size_t>(n < 160 ? n : 159));
  }
  std::string out_;
};

void write_process(Writer& w) {
  w.line(status_names::kProcessId, static_cast<std::int64_t>(::getpid()));
  w.text(status_names::kVersion, kVersionText);
  w.line(status_names::kStartTimeSeconds, static_cast<std::int64_t>(start_wall));
  w.line(
      status_names::kUptimeSeconds,
      static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_steady).count()));
  w.line(status_names::kLogType, config_number(status_names::kLogType, 0));
  w.line(status_names::kWriteCache, config_number("WriteCashe", 0) == 1 ? 1 : 0);
}

void write_requests(Writer& w) {
  w.line(status_names::kSessionsOpen, totals.sessions_open.load(kRelaxed));
  w.line(status_names::kSessionsPeak, totals.sessions_peak.load(kRelaxed));
  w.line(status_names::kSessionsStartedTotal, totals.sessions_started.load(kRelaxed));
  w.line(status_names::kSessionsRefusedTotal, totals.sessions_refused.load(kRelaxed));
  w.line(status_names::kClientsRefusedTotal, static_cast<std::uint64_t>(refused_clients()));
  w.line(status_names::kConnectionsWaiting, totals.connections_waiting.load(kRelaxed));
  w.line(status_names::kRequestsBrokenTotal, totals.broken.load(kRelaxed));
  w.line(status_names::kRequestsSelectTotal, totals.select.load(kRelaxed));
  w.line(status_names::kRequestsWriteDirectTotal, totals.write_direct.load(kRelaxed));
  w.line(status_names::kRequestsWriteCachedTotal, totals.write_cached.load(kRelaxed));
  w.line(status_names::kRequestsUnknownTotal, totals.unknown.load(kRelaxed));
  w.line(status_names::kRepliesNgTotal, totals.replies_ng.load(kRelaxed));
  for (int r = 0; r < kRefusalKinds; ++r) {
    w.labelled(status_names::kRequestsRefusedTotal, kRefusalLabels[r],
               totals.refused[r].load(kRelaxed));
  }
  std::uint64_t cumulative = 0;
  for (int b = 0; b < kBuckets; ++b) {
    cumulative += totals.latency[b].load(kRelaxed);
    if (b < kBounds) {
      char name[64];
      std::snprintf(name, sizeof name, "%s:%g", status_names::kRequestLatencySecondsBucket,
                    kBucketBounds[b]);
      w.line(name, cumulative);
    } else {
      w.line((std::string(status_names::kRequestLatencySecondsBucket) + ":+Inf").c_str(),
             cumulative);
    }
  }
  w.line(status_names::kRequestLatencySecondsCount, cumulative);
  w.seconds(status_names::kRequestLatencySecondsSum,
            static_cast<double>(totals.latency_ns.load(kRelaxed)) / 1e9);
  w.seconds(status_names::kRequestLatencyP50Seconds, window_quantile(0.5));
  w.seconds(status_names::kRequestLatencyP99Seconds, window_quantile(0.99));
}

void write_pool(Writer& w) {
  int count = configured_groups.load(kRelaxed);
  w.line(status_names::kGroups, count);
  for (int g = 0; g < count; ++g) {
    const GroupFigures& f = groups[g];
    int logged_on = 0, in_use = 0, idle = 0, reconnecting = 0, reconnects = 0;
    sub_getdbx_status(g, &logged_on, &in_use, &idle, &reconnecting, &reconnects);
    w.labelled(status_names::kPoolConfigured, g,
               static_cast<std::int64_t>(f.configured.load(kRelaxed)));
    w.labelled(status_names::kPoolLoggedOn, g, static_cast<std::int64_t>(logged_on));
    w.labelled(status_names::kPoolInUse, g, static_cast<std::int64_t>(in_use));
    w.labelled(status_names::kPoolIdle, g, static_cast<std::int64_t>(idle));
    w.labelled(status_names::kPoolReconnecting, g, static_cast<std::int64_t>(reconnecting));
    w.labelled(status_names::kPoolReconnectsTotal, g, static_cast<std::uint64_t>(reconnects));
    w.labelled(status_names::kPoolWaiting, g, f.waiting.load(kRelaxed));
    w.labelled(status_names::kPoolWaitsTotal, g, f.waits.load(kRelaxed));
    w.labelled_seconds(status_names::kPoolWaitSecondsTotal, g,
                       static_cast<double>(f.wait_ns.load(kRelaxed)) / 1e9);
    w.labelled(status_names::kPoolWaitFailuresTotal, g, f.wait_failures.load(kRelaxed));
  }
}

void write_cache(Writer& w) {
  std::int64_t now = steady_ms() + 1;
  std::int64_t in_use = 0;
  std::int64_t oldest = now;
  for (const auto& filled : slot_filled_at) {
    std::int64_t at = filled.load(kRelaxed);
    if (at == 0) continue;
    ++in_use;
    if (at < oldest) oldest = at;
  }
  w.line(status_names::kCacheSlotsInUse, in_use);
  w.line(status_names::kCacheOldestAgeSeconds, (now - oldest) / 1000);
  w.line(status_names::kCacheStoredTotal, totals.cache_stored.load(kRelaxed));
  w.line(status_names::kCacheExecutedTotal, totals.cache_executed.load(kRelaxed));
  w.line(status_names::kCacheRetriesTotal, totals.cache_retries.load(kRelaxed));
  w.line(status_names::kCacheBackupsTotal, totals.cache_backups.load(kRelaxed));
  w.line(status_names::kCacheReloadedTotal, totals.cache_reloaded.load(kRelaxed));
  w.line(status_names::kCacheBadDataTotal, totals.cache_bad_data.load(kRelaxed));
}

}  // namespace

void session_started() {
  totals.sessions_started.fetch_add(1, kRelaxed);
  std::int64_t open = totals.sessions_open.fetch_add(1, kRelaxed) + 1;
  std::int64_t peak = totals.sessions_peak.load(kRelaxed);
  while (open > peak && !totals.sessions_peak.compare_exchange_weak(peak, open, kRelaxed)) {
  }
}

void session_ended() { totals.sessions_open.fetch_sub(1, kRelaxed); }

void session_refused() {
  totals.sessions_refused.fetch_add(1, kRelaxed);
  request_refused(Refusal::kTooManySessions);
}

void connections_waiting(int change) { totals.connections_waiting.fetch_add(change, kRelaxed); }

void request_refused(Refusal reason) {
  totals.refused[static_cast<int>(reason)].fetch_add(1, kRelaxed);
}

void broken_request() { totals.broken.fetch_add(1, kRelaxed); }

void request_received() {
  request_open = true;
  request_start = Clock::now();
}

void count_request(Request kind) {
  switch (kind) {
    case Request::kSelect: totals.select.fetch_add(1, kRelaxed); break;
    case Request::kWriteDirect: totals.write_direct.fetch_add(1, kRelaxed); break;
    case Request::kWriteCached: totals.write_cached.fetch_add(1, kRelaxed); break;
    case Request::kUnknown: totals.unknown.fetch_add(1, kRelaxed); break;
  }
}

void reply_sent(const char* text) {
  bool ng = std::strcmp(text, "NG") == 0;
  if (!ng && std::strcmp(text, "OK;") != 0) return;
  if (ng) totals.replies_ng.fetch_add(1, kRelaxed);
  if (!request_open) return;
  request_open = false;
  record_latency(Clock::now() - request_start);
}

PoolWait::PoolWait(int group) : group_(group), began_(Clock::now()) {
  GroupFigures* f = group_figures(group_);
  if (f == nullptr) return;
  f->waits.fetch_add(1, kRelaxed);
  f->waiting.fetch_add(1, kRelaxed);
}

PoolWait::~PoolWait() {
  GroupFigures* f = group_figures(group_);
  if (f == nullptr) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began_).count();
  f->wait_ns.fetch_add(static_cast<std::uint64_t>(ns > 0 ? ns : 0), kRelaxed);
  f->waiting.fetch_sub(1, kRelaxed);
}

void PoolWait::failed() {
  GroupFigures* f = group_figures(group_);
  if (f != nullptr) f->wait_failures.fetch_add(1, kRelaxed);
}

void pool_configured(int group, int connections) {
  GroupFigures* f = group_figures(group);
  if (f == nullptr) return;
  f->configured.store(connections, kRelaxed);
  int count = configured_groups.load(kRelaxed);
  while (group + 1 > count &&
         !configured_groups.compare_exchange_weak(count, group + 1, kRelaxed)) {
  }
}

void cache_slot_filled(int slot) {
  if (slot >= 0 && slot < kCacheSlots) slot_filled_at[slot].store(steady_ms() + 1, kRelaxed);
}

void cache_slot_freed(int slot) {
  if (slot >= 0 && slot < kCacheSlots) slot_filled_at[slot].store(0, kRelaxed);
}

void cache_stored() { totals.cache_stored.fetch_add(1, kRelaxed); }
void cache_executed() { totals.cache_executed.fetch_add(1, kRelaxed); }
void cache_retry() { totals.cache_retries.fetch_add(1, kRelaxed); }
void cache_backup_written() { totals.cache_backups.fetch_add(1, kRelaxed); }
void cache_reloaded() { totals.cache_reloaded.fetch_add(1, kRelaxed); }
void cache_bad_data_written() { totals.cache_bad_data.fetch_add(1, kRelaxed); }

std::string status_text() {
  Writer w;
  write_process(w);
  write_requests(w);
  write_pool(w);
  write_cache(w);
  return std::move(w.out());
}

}  // namespace gatesrv::stats
