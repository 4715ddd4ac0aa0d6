// Settings of the configuration store read as whole numbers: the optional
// delays and counts whose absence means the program's built-in value.
//
// Thread-safety: as config_read (any thread, any process).
#pragma once

#include <string>

namespace platform {

enum class ConfigNumberResult {
  kAbsent,   // no store, no line, or a value of blanks only
  kOk,       // *value holds the number
  kInvalid,  // not decimal digits, or outside min..max; *text holds the value
};

// Reads `name` as a whole number from `min` to `max` (blanks around it
// ignored). *value is set only on kOk; *text (when given) receives the value
// as read, for the caller's error line. Never logs.
ConfigNumberResult config_read_whole_number(const char* name, int min, int max, int* value,
                                            std::string* text = nullptr);

}  // namespace platform
