// Outside text made safe for one log line: control characters become
// visible escapes, so a text holding a line end or a forged log header can
// never start a line of its own in the log file or on the console. Used by
// every program and library that logs text it did not write itself (client
// requests, driver messages, control-port frames, saved texts).
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>

namespace baseutil {

// Returns the first `length` bytes of `text` with LF written as "\n", CR as
// "\r", every other byte below 0x20 (NUL and tab included) and DEL (0x7F) as
// "\xNN" (two upper-case hexadecimal digits); every other byte, backslash
// and bytes from 0x80 included, is copied unchanged.
std::string log_text(const char* text, std::size_t length);

// As above for a whole NUL-terminated text (a null pointer gives "").
std::string log_text(const char* text);
inline std::string log_text(const std::string& text) { return log_text(text.data(), text.size()); }

}  // namespace baseutil
