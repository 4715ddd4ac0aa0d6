// Latency samples and the one-line result that the load drivers print.
//
// A LatencyLog collects the duration of every finished request of one
// thread; merge the per-thread logs into one and call report() once at the
// end. The result line is "RESULT key=value ..." so that scripts can pick
// fields by name:
//   RESULT label=<label> clients=<n> requests=<ok+errors> errors=<n>
//          seconds=<wall> req_per_s=<ok/wall> rows=<n> rows_per_s=<n>
//          p50_ms=<> p90_ms=<> p99_ms=<> max_ms=<>
//
// Thread-safety: a LatencyLog belongs to one thread until it is merged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench_load {

class LatencyLog {
 public:
  // Records one successful request that took `seconds` and brought `rows`.
  void ok(double seconds, std::uint64_t rows) {
    samples_.push_back(seconds);
    rows_ += rows;
  }
  // Records one failed request (connect, receive or an "NG" reply).
  void error() { ++errors_; }
  // Moves every sample of `other` into this log.
  void merge(LatencyLog& other);

  std::uint64_t errors() const { return errors_; }
  std::uint64_t rows() const { return rows_; }
  std::size_t count() const { return samples_.size(); }

  // Sorts the samples and returns the result line for `wall_seconds` of run.
  std::string report(const std::string& label, int clients, double wall_seconds);

 private:
  std::vector<double> samples_;
  std::uint64_t errors_ = 0;
  std::uint64_t rows_ = 0;
};

// What run_workers measured: every thread's samples merged, and the wall time.
struct LoadRun {
  LatencyLog all;
  double wall_seconds = 0;
};

// Starts `workers` threads together; each calls one_request(worker, &rows)
// `requests` times, or until `seconds` have passed when seconds > 0, and
// records each call's duration (a false result counts as an error).
LoadRun run_workers(int workers, long requests, long seconds,
                    const std::function<bool(int worker, std::uint64_t* rows)>& one_request);

// Parses a whole decimal argument in [min, max]; false on anything else.
bool parse_count(const char* text, long min, long max, long* out);

}  // namespace bench_load
