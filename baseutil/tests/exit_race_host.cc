// A host program that returns from main while four of its threads still read
// settings and log, for the exit test of the configuration access.
#include <chrono>
#include <thread>

#include "baseutil.h"

int main() {
  for (int t = 0; t < 4; ++t) {
    std::thread([t] {
      char buf[512];
      for (long i = 0;; ++i) {
        sub_regread("log_type", buf, sizeof buf);
        sub_regread("missing_value", buf, sizeof buf);
        logput(i % 50 == 0 ? 0 : 1, "exit_race_host", t, "thread %d pass %ld\n", t, i);
      }
    }).detach();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
