// Line input for the setup dialogue, read straight from standard input
// without buffering ahead, so that the masked definition input
// (sub_get_password) that follows reads the very next bytes.
//
// Thread-safety: one reader per process.
#pragma once

#include <string>

namespace gatesetup {

enum class LineResult {
  kOk,
  kTooLong,  // the line had more than max_length characters (it is consumed)
  kEnded,    // standard input ended (or failed) before a line end
};

// Reads one line without its line end (LF; a CR before it is dropped).
LineResult read_line(std::string* line, std::size_t max_length);

}  // namespace gatesetup
