// Percentiles and the result line of the load drivers.
#include "load_report.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench_load {
namespace {

// Nearest-rank percentile of sorted samples, in milliseconds.
double percentile_ms(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0.0;
  // With 5 samples, p50 gives ceil(2.5) = 3, the third smallest, and p99 gives ceil(4.95) = 5, the
  // largest.
  std::size_t rank = static_cast<std::size_t>(std::ceil(p / 100.0 * sorted.size()));
  if (rank < 1) rank = 1;
  if (rank > sorted.size()) rank = sorted.size();
  return sorted[rank - 1] * 1000.0;
}

}  // namespace

// Empties the other log after taking its contents, so merging it twice adds nothing the second
// time. The joined samples stay unsorted until report runs.
void LatencyLog::merge(LatencyLog& other) {
  samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
  errors_ += other.errors_;
  rows_ += other.rows_;
  other.samples_.clear();
  other.errors_ = 0;
  other.rows_ = 0;
}

// Sorts the samples in place, which the percentiles and the maximum rely on. Failures count in
// requests but not in req_per_s or the latencies: 90 samples and 10 errors over 2 seconds print
// requests=100 and req_per_s=45.0.
std::string LatencyLog::report(const std::string& label, int clients, double wall_seconds) {
  std::sort(samples_.begin(), samples_.end());
  double wall = wall_seconds > 0 ? wall_seconds : 1e-9;
  char line[512];
  std::snprintf(line, sizeof line,
                "RESULT label=%s clients=%d requests=%llu errors=%llu seconds=%.3f "
                "req_per_s=%.1f rows=%llu rows_per_s=%.1f p50_ms=%.3f p90_ms=%.3f "
                "p99_ms=%.3f max_ms=%.3f",
                label.c_str(), clients,
                static_cast<unsigned long long>(samples_.size() + errors_),
                static_cast<unsigned long long>(errors_), wall_seconds,
                static_cast<double>(samples_.size()) / wall, static_cast<unsigned long long>(rows_),
                static_cast<double>(rows_) / wall, percentile_ms(samples_, 50),
                percentile_ms(samples_, 90), percentile_ms(samples_, 99),
                samples_.empty() ? 0.0 : samples_.back() * 1000.0);
  return line;
}

// Accepts a decimal number within min and max, both included, and leaves *out untouched on
// failure, so a caller's default survives.
bool parse_count(const char* text, long min, long max, long* out) {
  if (text == nullptr || *text == '\0') return false;
  // strtol reports overflow through errno but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

// Calls one_request from all workers at once, so it must tolerate concurrent calls; the worker
// index lets it keep separate buffers. Each thread writes only its own log, which needs no lock.
LoadRun run_workers(int workers, long requests, long seconds,
                    const std::function<bool(int worker, std::uint64_t* rows)>& one_request) {
  using Clock = std::chrono::steady_clock;
  std::vector<LatencyLog> logs(static_cast<std::size_t>(workers));
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point deadline;  // written before `go` is raised
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(workers));
  for (int t = 0; t < workers; ++t) {
    threads.emplace_back([&, t] {
      LatencyLog& log = logs[static_cast<std::size_t>(t)];
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (long i = 0; seconds > 0 || i < requests; ++i) {
        // Checked only between requests: one already under way finishes, so the run can outlast
        // the given seconds.
        if (seconds > 0 && Clock::now() >= deadline) break;
        std::uint64_t rows = 0;
        auto start = Clock::now();
        bool ok = one_request(t, &rows);
        std::chrono::duration<double> took = Clock::now() - start;
        if (ok) {
          log.ok(took.count(), rows);
        } else {
          log.error();
        }
      }
    });
  }
  while (ready.load() < workers) std::this_thread::yield();
  // The clock starts once every worker is waiting, which keeps thread creation out of the measured
  // time.
  auto start = Clock::now();
  deadline = start + std::chrono::seconds(seconds);
  go.store(true);
  for (std::thread& thread : threads) thread.join();
  LoadRun run;
  run.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (LatencyLog& log : logs) run.all.merge(log);
  return run;
}

}  // namespace bench_load
