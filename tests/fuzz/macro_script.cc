// Fuzz target of whole macro scripts, run through the engine's exports. To
// keep every run short, inputs holding a pausing or looping keyword (SLEEP,
// FOR, NEXT), an EXECUTE (which opens other files by name) or more than one
// CALL (whose recursion could fan out) are skipped. At most 8 KiB.
#include <cstdint>
#include <string>

#include "macro_run.h"

namespace {

int occurrences(const std::string& text, const char* word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  std::string script(reinterpret_cast<const char*>(data), size);
  for (const char* word : {"sleep", "SLEEP", "for", "FOR", "next", "NEXT", "execute", "EXECUTE"}) {
    if (occurrences(script, word) > 0) return 0;
  }
  if (occurrences(script, "call") + occurrences(script, "CALL") > 1) return 0;
  fuzzenv::run_script(script);
  return 0;
}
