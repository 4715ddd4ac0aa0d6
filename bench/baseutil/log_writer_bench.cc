// Cost of logput: one written line at level 2 (by 1 and by 16 threads at
// once) and one suppressed call at level 0, with the configuration file and
// the log on local disk. Every call still checks the configuration, so a
// change applies on the next call. Beside them, a normal line of a thread
// that called logquiet(1), as a bridge session whose normal lines are not
// written makes them, which checks nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "baseutil.h"

namespace {

struct Files {
  char dir[64] = "/tmp/ulmbench.XXXXXX";
  std::string config, log;
  explicit Files(const char* level) {
    if (mkdtemp(dir) == nullptr) std::abort();
    config = std::string(dir) + "/bench.conf";
    log = std::string(dir) + "/bench.log";
    FILE* f = std::fopen(config.c_str(), "w");
    std::fprintf(f, "log_type=%s\nlog_name=%s\n", level, log.c_str());
    std::fclose(f);
    // Age the file past the cache's settling time so steady-state reads hit.
    std::string touch = "touch -d '-10 seconds' " + config;
    if (std::system(touch.c_str()) != 0) std::abort();
    setenv("ULM_REGISTRY_FILE", config.c_str(), 1);
  }
  ~Files() {
    unlink(config.c_str());
    unlink(log.c_str());
    rmdir(dir);
  }
};

// The files of one level, made once for every thread of the benchmarks that
// use them (the benchmarks of one level run one after another).
Files& files_of_level(const char* level) {
  if (level[0] == '2') {
    static Files written("2");
    return written;
  }
  static Files suppressed("0");
  return suppressed;
}

void BM_LogputWritten(benchmark::State& state) {
  files_of_level("2");
  for (auto _ : state) logput(1, __FILE__, __LINE__, "request %d handled in %s\n", 42, "bench");
}
BENCHMARK(BM_LogputWritten)->Threads(1)->Threads(16)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogputSuppressed(benchmark::State& state) {
  files_of_level("0");
  for (auto _ : state) logput(1, __FILE__, __LINE__, "request %d handled in %s\n", 42, "bench");
}
BENCHMARK(BM_LogputSuppressed)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogputQuietThread(benchmark::State& state) {
  files_of_level("2");
  logquiet(1);
  for (auto _ : state) logput(1, __FILE__, __LINE__, "request %d handled in %s\n", 42, "bench");
  logquiet(0);
}
BENCHMARK(BM_LogputQuietThread)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
