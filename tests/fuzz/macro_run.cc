// In-process script runs for the macro fuzz targets.
#include "macro_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contexts.h"
#include "fuzz_env.h"
#include "interpreter.h"
#include "macroeng.h"
#include "records.h"
#include "slots.h"

namespace fuzzenv {
namespace {

struct Runner {
  std::string path;
  int slot = -1;
};

const Runner& runner() {
  static const Runner claimed = [] {
    write_config("");
    Runner made;
    made.path = fuzzenv::path("fuzz.mac");
    replace_file(made.path, "", 0);
    made.slot = scr_func(made.path.c_str());
    if (made.slot < 0) {
      std::fprintf(stderr, "no free script slot\n");
      std::abort();
    }
    return made;
  }();
  return claimed;
}

void reset_global_area(int slot) {
  {
    macroeng::GlobalAreaAccess area(slot);
    if (area.records() == nullptr) std::abort();
    // Records are taken in order: clearing up to the first free one empties
    // the area without touching the untouched rest of its pages.
    macroeng::VariableRecord* records = area.records();
    for (int i = 0; i < macroeng::kAreaRecords && records[i].type != macroeng::kTypeFree; ++i) {
      std::memset(&records[i], 0, sizeof records[i]);
    }
  }
  if (scr_func_set_value(slot, "x", "2.000000") != 0) std::abort();
  if (scr_func_set_string(slot, "name$", "NAME") != 0) std::abort();
}

}  // namespace

void run_script(const std::string& script) {
  const Runner& run = runner();
  replace_file(run.path, script.data(), script.size());
  reset_global_area(run.slot);
  macroeng::scr_run_proc(run.path.c_str(), "main", run.slot, 0);
  for (int c = 0; c < macroeng::kContextCount; ++c) {
    if (macroeng::context_local_area(c) != nullptr) {
      std::fprintf(stderr, "file context %d still claimed after the run\n", c);
      std::abort();
    }
  }
}

}  // namespace fuzzenv
