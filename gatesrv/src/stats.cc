// The bridge server's status counters: the bumps of the request paths and
// the storage they write (read by the STATUS report, status_report.cc).
#include "stats.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "stats_figures.h"

namespace gatesrv::stats {
namespace figures {

// Static storage with constant initial values, so a counter can be bumped before the constructors
// of other source files have run.
Totals totals;
GroupFigures groups[kMaxGroups];
// One more than the highest group number configured, not a count of groups: configuring groups 0
// and 4 gives 5, and the report then lists 0 to 4.
std::atomic<int> configured_groups{0};
WindowSecond window[kWindowSeconds];
std::atomic<std::int64_t> slot_filled_at[kMaxCacheSlots] = {};

const std::time_t start_wall = std::time(nullptr);
// Uptime is measured from this monotonic point, so setting the system clock moves neither it nor
// the latencies.
const Clock::time_point start_steady = Clock::now();

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace figures

namespace {

using namespace figures;
// Relaxed order is enough because no figure is used to publish other data; each is just a number
// to report.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Both are per thread, so reply_sent finds the start time only when it runs on the thread that
// called request_received.
thread_local bool request_open = false;
thread_local Clock::time_point request_start;

std::int64_t steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// Bounds are inclusive: 0.001 s falls in bucket 0, 0.003 s in bucket 2 (up to 0.005), and anything
// above 60 s in the last bucket, kBounds.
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
  // The window is a ring of 60 records indexed by second: seconds 65 and 125 both use record 5,
  // and the stored second tells which of them its counts belong to.
  WindowSecond& record = window[now % kWindowSeconds];
  std::int64_t held = record.second.load(kRelaxed);
  // Several threads may find the old second at once; the exchange succeeds for one of them, and
  // that one clears the counts. The others go straight on to add theirs.
  if (held != now && record.second.compare_exchange_strong(held, now, kRelaxed)) {
    for (auto& count : record.counts) count.store(0, kRelaxed);
  }
  record.counts[bucket].fetch_add(1, kRelaxed);
}

// Null for a group outside the table; callers test for it and then keep no group figures.
GroupFigures* group_figures(int group) {
  return group >= 0 && group < kMaxGroups ? &groups[group] : nullptr;
}

}  // namespace

namespace figures {

double window_quantile(double q) {
  std::uint64_t counts[kBuckets] = {};
  std::uint64_t total = 0;
  std::int64_t now = steady_seconds();
  for (const WindowSecond& record : window) {
    std::int64_t second = record.second.load(kRelaxed);
    // Leaves out records that were never used (-1), are a minute old or more, or were started by
    // another thread after now was read. With now at 125, seconds 66 to 125 count.
    if (second < 0 || second <= now - kWindowSeconds || second > now) continue;
    for (int b = 0; b < kBuckets; ++b) {
      std::uint64_t n = record.counts[b].load(kRelaxed);
      counts[b] += n;
      total += n;
    }
  }
  if (total == 0) return 0;
  // With 4 requests in bucket 0, 6 in bucket 1 and q 0.5, the rank is 5. Bucket 0 ends at 4 and is
  // passed over; bucket 1 gives a share of (5 - 4) / 6, so the result is 0.001 + 0.0015 / 6 =
  // 0.00125 s.
  double rank = q * static_cast<double>(total);
  std::uint64_t below = 0;
  for (int b = 0; b < kBuckets; ++b) {
    if (counts[b] == 0 || static_cast<double>(below + counts[b]) < rank) {
      below += counts[b];
      continue;
    }
    // The last bucket has no upper bound to interpolate towards, so the highest finite bound, 60
    // s, is reported.
    if (b == kBounds) return kBucketBounds[kBounds - 1];
    double lower = b == 0 ? 0 : kBucketBounds[b - 1];
    double share = (rank - static_cast<double>(below)) / static_cast<double>(counts[b]);
    return lower + (kBucketBounds[b] - lower) * share;
  }
  return kBucketBounds[kBounds - 1];
}

}  // namespace figures

void session_started() {
  totals.sessions_started.fetch_add(1, kRelaxed);
  // fetch_add returns the value before the addition, hence the + 1 to include this session.
  std::int64_t open = totals.sessions_open.fetch_add(1, kRelaxed) + 1;
  std::int64_t peak = totals.sessions_peak.load(kRelaxed);
  // A failed exchange loads the current peak into peak, so the loop ends once this thread has
  // raised it or another has set one at least as high.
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
  // Frames other than the two final ones return here and leave the clock running. An NG is counted
  // even when no request is open, but a latency needs one.
  bool ng = std::strcmp(text, "NG") == 0;
  if (!ng && std::strcmp(text, "OK;") != 0) return;
  if (ng) totals.replies_ng.fetch_add(1, kRelaxed);
  if (!request_open) return;
  request_open = false;
  record_latency(Clock::now() - request_start);
}

// The wait is counted at once while its time is added by the destructor, so the total wait time
// covers finished waits only.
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
  // Raises the count and never lowers it, so groups may be configured in any order.
  while (group + 1 > count &&
         !configured_groups.compare_exchange_weak(count, group + 1, kRelaxed)) {
  }
}

void cache_slot_filled(int slot) {
  // The added millisecond keeps a stored time apart from 0, which marks a free slot.
  if (slot >= 0 && slot < kMaxCacheSlots) slot_filled_at[slot].store(steady_ms() + 1, kRelaxed);
}

void cache_slot_freed(int slot) {
  if (slot >= 0 && slot < kMaxCacheSlots) slot_filled_at[slot].store(0, kRelaxed);
}

void cache_stored() { totals.cache_stored.fetch_add(1, kRelaxed); }
void cache_executed() { totals.cache_executed.fetch_add(1, kRelaxed); }
void cache_retry() { totals.cache_retries.fetch_add(1, kRelaxed); }
void cache_backup_written() { totals.cache_backups.fetch_add(1, kRelaxed); }
void cache_reloaded() { totals.cache_reloaded.fetch_add(1, kRelaxed); }
void cache_bad_data_written() { totals.cache_bad_data.fetch_add(1, kRelaxed); }

}  // namespace gatesrv::stats
