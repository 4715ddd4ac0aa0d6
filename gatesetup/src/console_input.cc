// Unbuffered line reader on standard input.
#include "console_input.h"

#include <unistd.h>

#include <cerrno>

namespace gatesetup {

LineResult read_line(std::string* line, std::size_t max_length) {
  line->clear();
  bool too_long = false;
  for (;;) {
    char byte = 0;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineResult::kEnded;
    if (byte == '\n') break;
    if (line->size() < max_length + 1) {
      line->push_back(byte);
    } else {
      too_long = true;  // keep reading to the line end, storing nothing more
    }
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (too_long || line->size() > max_length) {
    line->clear();
    return LineResult::kTooLong;
  }
  return LineResult::kOk;
}

}  // namespace gatesetup
