// The STATUS reply of the control port: every status figure, read from the
// counters' storage and from the pool, the cache and the configuration, as
// "name value" lines (names in framing/status_names.h).
#include "status_report.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "baseutil.h"
#include "client_access.h"
#include "datasource_definition.h"
#include "dblink.h"
#include "framing/status_names.h"
#include "server_state.h"
#include "stats_figures.h"

namespace gatesrv {
namespace {

using namespace stats::figures;
using stats::kRefusalKinds;
constexpr auto kRelaxed = std::memory_order_relaxed;

// Labels of requests_refused_total, in the order of Refusal.
constexpr const char* kRefusalLabels[kRefusalKinds] = {
    "nul_byte",          "data_broken",  "bad_group",    "no_group",       "no_setting",
    "too_many_sessions", "pending_cap",  "pending_full", "request_timeout"};

// A decimal configuration value, or `missing` when it cannot be read.
int config_number(const char* name, int missing) {
  char value[512];
  if (sub_regread(name, value, sizeof value) != 0) return missing;
  return decimal_value(value);
}

// Collects the reply in one string. The overloads pick the printf format from the value's type, so
// callers cast to the exact width they want printed.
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
  // An int value would fit this overload and the unsigned one equally well and not compile, which
  // is why write_pool casts its int figures.
  void labelled(const char* name, int label, std::int64_t value) {
    append("%s:%d %" PRId64 "\n", name, label, value);
  }
  void labelled(const char* name, int label, std::uint64_t value) {
    append("%s:%d %" PRIu64 "\n", name, label, value);
  }
  void labelled_seconds(const char* name, int label, double value) {
    append("%s:%d %.6f\n", name, label, value);
  }
  // Returned by reference so that status_text can move the finished text out.
  std::string& out() { return out_; }

 private:
  template <typename... Args>
  void append(const char* format, Args... args) {
    char buffer[160];
    // snprintf returns the length the whole line would need, even when that exceeds the buffer.
    // The append is therefore capped at the 159 characters that can be there, and a negative
    // result adds nothing.
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out_.append(buffer, static_cast<std::size_t>(n < 160 ? n : 159));
  }
  std::string out_;
};

void write_process(Writer& w) {
  w.line(status_names::kProcessId, static_cast<std::int64_t>(::getpid()));
  w.text(status_names::kVersion, kVersionText);
  w.line(status_names::kStartTimeSeconds, static_cast<std::int64_t>(start_wall));
  // Taken from the monotonic clock rather than as a difference from the start time above, so the
  // two need not agree after the system clock is set.
  w.line(
      status_names::kUptimeSeconds,
      static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_steady).count()));
  // The same constant is both the setting's key and the name printed in the reply, so renaming one
  // renames the other.
  w.line(status_names::kLogType, config_number(status_names::kLogType, 0));
  // Only the value 1 is reported as on; another number, or a setting that cannot be read, gives 0.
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
  // The index is both the Refusal value and the label's position. The label array takes its size
  // from kRefusalKinds, so a reason added without a label would still compile and leave a null
  // pointer here.
  for (int r = 0; r < kRefusalKinds; ++r) {
    w.labelled(status_names::kRequestsRefusedTotal, kRefusalLabels[r],
               totals.refused[r].load(kRelaxed));
  }
  // The counters hold each bucket separately, while the reply gives running totals: stored counts
  // of 4, 6 and 0 are printed as 4, 10 and 10.
  std::uint64_t cumulative = 0;
  for (int b = 0; b < kBuckets; ++b) {
    cumulative += totals.latency[b].load(kRelaxed);
    if (b < kBounds) {
      char name[64];
      // %g drops trailing zeros, so the labels read 0.0025, 1 and 60. Changing a bound changes the
      // name a reader of the reply has to look for.
      std::snprintf(name, sizeof name, "%s:%g", status_names::kRequestLatencySecondsBucket,
                    kBucketBounds[b]);
      w.line(name, cumulative);
    } else {
      w.line((std::string(status_names::kRequestLatencySecondsBucket) + ":+Inf").c_str(),
             cumulative);
    }
  }
  // Reuses the running total instead of reading the counters again, so the count equals the +Inf
  // line even while requests are finishing.
  w.line(status_names::kRequestLatencySecondsCount, cumulative);
  w.seconds(status_names::kRequestLatencySecondsSum,
            static_cast<double>(totals.latency_ns.load(kRelaxed)) / 1e9);
  // The two quantiles cover the last minute, unlike the buckets, count and sum above, which run
  // from the server's start.
  w.seconds(status_names::kRequestLatencyP50Seconds, window_quantile(0.5));
  w.seconds(status_names::kRequestLatencyP99Seconds, window_quantile(0.99));
}

void write_pool(Writer& w) {
  // Read once, so the number of groups announced matches the lines that follow. It cannot exceed
  // kMaxGroups, because pool_configured ignores higher group numbers, and so the index below stays
  // inside the table.
  int count = configured_groups.load(kRelaxed);
  w.line(status_names::kGroups, count);
  for (int g = 0; g < count; ++g) {
    const GroupFigures& f = groups[g];
    // All start at 0, so a figure that the call does not set is printed as 0.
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
    // Kept in nanoseconds and printed in seconds: 1500000000 becomes 1.500000. A wait still going
    // on shows in the waiting figure but not yet here.
    w.labelled_seconds(status_names::kPoolWaitSecondsTotal, g,
                       static_cast<double>(f.wait_ns.load(kRelaxed)) / 1e9);
    w.labelled(status_names::kPoolWaitFailuresTotal, g, f.wait_failures.load(kRelaxed));
  }
}

void write_cache(Writer& w) {
  // Carries the same extra millisecond as the stored times, so it cancels out in the subtraction.
  std::int64_t now = steady_ms() + 1;
  std::int64_t in_use = 0;
  // Starting from now makes the age 0 when no slot is in use, and keeps it from going negative if
  // a slot is filled during the walk.
  std::int64_t oldest = now;
  for (const auto& filled : slot_filled_at) {
    // The times are read without the cache lock, so a report does not hold up a session that is
    // storing. Slots may fill or become free during the walk, and the count is then approximate.
    std::int64_t at = filled.load(kRelaxed);
    if (at == 0) continue;
    ++in_use;
    if (at < oldest) oldest = at;
  }
  w.line(status_names::kCacheSlotsInUse, in_use);
  // Whole seconds, rounded down: a slot stamped 1001 read at 6501 is 5500 ms old and gives 5.
  w.line(status_names::kCacheOldestAgeSeconds, (now - oldest) / 1000);
  w.line(status_names::kCacheStoredTotal, totals.cache_stored.load(kRelaxed));
  w.line(status_names::kCacheExecutedTotal, totals.cache_executed.load(kRelaxed));
  w.line(status_names::kCacheRetriesTotal, totals.cache_retries.load(kRelaxed));
  w.line(status_names::kCacheBackupsTotal, totals.cache_backups.load(kRelaxed));
  w.line(status_names::kCacheReloadedTotal, totals.cache_reloaded.load(kRelaxed));
  w.line(status_names::kCacheBadDataTotal, totals.cache_bad_data.load(kRelaxed));
}

}  // namespace

std::string status_text() {
  Writer w;
  write_process(w);
  write_requests(w);
  write_pool(w);
  write_cache(w);
  // out() yields a reference, so without the move the whole text would be copied into the result.
  return std::move(w.out());
}

}  // namespace gatesrv
