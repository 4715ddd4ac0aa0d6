// A SHARED declaration run a hundred thousand times in a loop: the run
// completes (the declaration keeps reusing one record of the shared area) and
// the resident memory of the host process stays flat while it runs.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "macroeng.h"
#include "testsupport/wait.h"

namespace macroeng_test {
namespace {

using SharedLoopTest = EngineTest;

// AddressSanitizer keeps freed blocks in quarantine (hundreds of MB) before
// reusing them, so under it the resident memory measures the sanitizer, not
// the engine: the run is still checked, its memory figure is not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryMeaningful = false;
#else
constexpr bool kResidentMemoryMeaningful = true;
#endif
using Lines = std::vector<std::string>;

// Resident memory of this process in kB (VmRSS), or -1.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string loop_script(long iterations) {
  return "PROC main\n{\nFOR i = 1 TO " + std::to_string(iterations) +
         "\nSHARED total\nNEXT\nSHARED done\ndone = i\n}\n";
}

// Runs the script at path without reading the log (the loop's lines are not
// written at log level 1), sampling the resident memory until the slot is
// free again. Returns the largest sample, or -1 when the run did not end.
long run_sampling(const std::string& path, std::chrono::minutes limit) {
  int slot = scr_func(path.c_str());
  if (slot < 0 || scr_func_run(slot) != 0) return -1;
  long largest = resident_kb();
  bool ended = testsupport::wait_until(
      [&] {
        long now = resident_kb();
        if (now > largest) largest = now;
        return scr_func_run(slot) == -1;
      },
      limit);
  return ended ? largest : -1;
}

TEST_F(SharedLoopTest, HundredThousandDeclarationsKeepMemoryFlat) {
  env_.set("log_type", "1");
  // A short run first, so that everything allocated once (slot thread,
  // context, areas, configuration cache) is counted in the baseline.
  ASSERT_GT(run_sampling(script("short.mac", loop_script(1000)), std::chrono::minutes(2)), 0);
  long baseline = resident_kb();
  ASSERT_GT(baseline, 0);

  long largest = run_sampling(script("long.mac", loop_script(100000)), std::chrono::minutes(10));
  ASSERT_GT(largest, 0) << "the 100,000-iteration run did not end";
  std::printf("resident memory: %ld kB after 1,000 passes, at most %ld kB during 100,000\n",
              baseline, largest);
  // Generous: a leak of one shared record per pass would be over 100 MB.
  if (kResidentMemoryMeaningful) {
    EXPECT_LT(largest - baseline, 8 * 1024) << "baseline " << baseline << " kB, peak " << largest
                                           << " kB";
  }

  // The run went past every declaration to its end.
  env_.set("log_type", "2");
  run_main({"DISPLAY done"});
  EXPECT_EQ(displayed(), (Lines{"100001.000000"}));
}

}  // namespace
}  // namespace macroeng_test
