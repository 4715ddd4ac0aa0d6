// Runs one script in-process for the macro fuzz targets. The procedure "main"
// runs on the calling thread through the engine's own statement loop, in a
// script slot claimed once for the process (its slot thread is never let
// run), whose global area is emptied before every run and given the VALUE x
// (2.000000) and the STRING name$ (NAME) through the engine's exports. The
// script is written to one file in the private folder, which the run loads
// like any script file. The configuration has no daemon directory, so hook
// requests fail at once.
//
// Thread-safety: call from the fuzzing thread only.
#pragma once

#include <string>

namespace fuzzenv {

// Runs `script` and returns when its run has ended. Aborts when the slot
// cannot be claimed, or when a file context is still claimed after the run
// (every run releases the contexts it claimed).
void run_script(const std::string& script);

}  // namespace fuzzenv
