// Whole-number settings of the configuration store.
#include "platform/config_number.h"

#include "platform/config_store.h"

namespace platform {

// Trims spaces and tabs around a setting and accepts only plain decimal digits from min to max;
// *value changes only on kOk.
ConfigNumberResult config_read_whole_number(const char* name, int min, int max, int* value,
                                            std::string* text) {
  char buffer[512];
  if (config_read(name, buffer, sizeof buffer) != ConfigReadResult::kOk) {
    // A value too long for the buffer is no number either.
    if (config_read(name, buffer, 1) == ConfigReadResult::kTooLong) {
      // A one-byte buffer holds just the terminator, so any non-empty value gets here while a
      // missing one does not.
      if (text != nullptr) *text = "(too long)";
      return ConfigNumberResult::kInvalid;
    }
    return ConfigNumberResult::kAbsent;
  }
  std::string read = buffer;
  const std::size_t first = read.find_first_not_of(" \t");
  if (first == std::string::npos) return ConfigNumberResult::kAbsent;
  const std::size_t last = read.find_last_not_of(" \t");
  const std::string digits = read.substr(first, last - first + 1);
  if (text != nullptr) *text = digits;
  // Nine digits reach 999999999, which fits a 32-bit int, so stoi cannot throw; a sign, as in
  // "-5", is refused.
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return ConfigNumberResult::kInvalid;
  }
  const int number = std::stoi(digits);
  if (number < min || number > max) return ConfigNumberResult::kInvalid;
  *value = number;
  return ConfigNumberResult::kOk;
}

}  // namespace platform
