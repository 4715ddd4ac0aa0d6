// Benchmarks of a running gatesrv: resident memory with 1024 sessions held
// open by silent clients (target: at most 128 MB), and one SELECT round trip.
// Run from the build tree: ULM_BIN_DIR=build/bin build/bench-bin/bench_gatesrv
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge_harness.h"
#include "testsupport/loopback.h"

namespace {

// Scans the process's status text under /proc for the line that starts with VmRSS:, a size in kB.
// stol skips the blanks after the colon and stops at the unit, so "VmRSS:   20480 kB" gives 20480.
// The result is -1 when the file cannot be opened or has no such line.
long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// One server for every benchmark (unixODBC keeps its ini settings per
// process, so the data source is defined once).
gatesrv_test::Bridge* bridge_instance = nullptr;

void BM_ResidentMemoryWith1024Sessions(benchmark::State& state) {
  gatesrv_test::Bridge& bridge = *bridge_instance;
  // Taken before any client connects, so the wait below counts 1024 new start lines on top of
  // those already logged.
  std::size_t started = bridge.count_log("Client session server main thread start");
  long idle_kb = resident_kb(bridge.process()->pid());
  long busy_kb = -1;
  for (auto _ : state) {
    std::vector<int> silent;
    for (int i = 0; i < 1024; ++i) silent.push_back(testsupport::connect_loopback(bridge.client_port()));
    if (!bridge.wait_log("Client session server main thread start", started + 1024, std::chrono::seconds(120))) {
      state.SkipWithError("the sessions did not all start");
    }
    // Read while the client sockets are still open. SkipWithError does not leave the loop body, so
    // this reading and the closes also run after a timeout.
    busy_kb = resident_kb(bridge.process()->pid());
    for (int fd : silent) ::close(fd);
  }
  state.counters["idle_rss_mb"] = static_cast<double>(idle_kb) / 1024.0;
  state.counters["rss_1024_sessions_mb"] = static_cast<double>(busy_kb) / 1024.0;
}
// One iteration only: the baseline count is taken once, before the loop, so a second pass would
// find its target already reached.
BENCHMARK(BM_ResidentMemoryWith1024Sessions)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SelectRoundTrip(benchmark::State& state) {
  gatesrv_test::Bridge& bridge = *bridge_instance;
  for (auto _ : state) {
    auto reply = bridge.request("SELECT,01,0,select id,name from member");
    // One frame for each of the three rows main inserts, plus the closing frame.
    if (reply.frames.size() != 4) state.SkipWithError("unexpected reply");
  }
}
BENCHMARK(BM_SelectRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Raised before the server starts, because a child process inherits its limits and 1024 sockets
  // alone fill a soft limit of 1024.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  benchmark::Initialize(&argc, argv);
  gatesrv_test::Bridge bridge;
  bridge.use_sqlite(2);
  bridge.sql({"CREATE TABLE member (id INTEGER, name TEXT)",
              "INSERT INTO member VALUES (1, 'alpha'), (2, 'beta'), (3, 'gamma')"});
  if (!bridge.start()) {
    std::fprintf(stderr, "gatesrv did not start (is ULM_BIN_DIR set to build/bin?)\n");
    return 1;
  }
  bridge_instance = &bridge;
  benchmark::RunSpecifiedBenchmarks();
  bridge.quit();
  bridge.wait_exit();
  benchmark::Shutdown();
  return 0;
}
