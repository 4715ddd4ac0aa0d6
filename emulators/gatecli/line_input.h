// Reading one line of bounded length from a stream: the settings file and the
// operator's answers both go through it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace gatecli {

enum class LineStatus {
  kLine,     // a line was read (possibly empty)
  kTooLong,  // the line had more than the allowed characters; it was consumed
  kEnd,      // end of input before any character of a line
};

// Reads up to and including the next line feed (or the end of input) from in.
// The line feed and a carriage return before it are not stored. At most
// max_chars characters are kept; a longer line is read to its end, *line is
// left empty and kTooLong is returned.
LineStatus read_line(std::FILE* in, std::size_t max_chars, std::string* line);

}  // namespace gatecli
