// Runs one script through the macro engine's exports for the macro fuzz
// targets: a private configuration (no daemon directory, so hook requests
// fail at once), the script written to a file, two variables handed to the
// slot, and a bounded wait for the slot to be free again.
//
// Thread-safety: call from the fuzzing thread only.
#pragma once

#include <string>

namespace fuzzenv {

// Runs `script` in a slot and returns once the slot is free. Aborts when the
// slot cannot be claimed or the script is still running after 20 seconds.
void run_script(const std::string& script);

}  // namespace fuzzenv
