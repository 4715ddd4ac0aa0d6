// Script runs for the macro fuzz targets.
#include "macro_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fuzz_env.h"
#include "macroeng.h"

namespace fuzzenv {

void run_script(const std::string& script) {
  static const std::string path = [] {
    write_config("");
    return fuzzenv::path("fuzz.mac");
  }();
  replace_file(path, script.data(), script.size());
  int slot = scr_func(path.c_str());
  if (slot < 0) {
    std::fprintf(stderr, "no free script slot\n");
    std::abort();
  }
  scr_func_set_value(slot, "x", "2.000000");
  scr_func_set_string(slot, "name$", "NAME");
  if (scr_func_run(slot) != 0) std::abort();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scr_func_run(slot) != -1) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "script still running after 20 seconds\n");
      std::abort();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace fuzzenv
