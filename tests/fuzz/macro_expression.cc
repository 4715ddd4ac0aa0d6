// Fuzz target of the macro engine's value, condition and string expressions.
// The input (line ends turned into blanks, at most 1100 bytes) is used as a
// DISPLAY value expression, a value assignment, an IF condition and a string
// assignment in one script; the slot holds a VALUE x and a STRING name$.
#include <cstdint>
#include <string>

#include "macro_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1100) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  std::string script = "PROC main\n{\n";
  script += "DISPLAY " + text + "\n";
  script += "v = " + text + "\n";
  script += "IF " + text + "\nDISPLAY 1\nELSE\nDISPLAY 2\nENDIF\n";
  script += "r$ = " + text + "\n";
  script += "}\n";
  fuzzenv::run_script(script);
  return 0;
}
