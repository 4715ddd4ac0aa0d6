// Escaping of control characters in client text for log lines.
#include "log_text.h"

#include <cstring>

namespace baseutil {

std::string log_text(const char* text, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (text == nullptr) return out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Unsigned, because where char is signed a byte from 0x80 up would be negative, pass the c <
    // 0x20 test and index kHex out of range.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      // A tab, 0x09, has the halves 0 and 9 and becomes \x09.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string log_text(const char* text) {
  // The null test comes first because strlen needs a valid pointer.
  return text == nullptr ? std::string() : log_text(text, std::strlen(text));
}

}  // namespace baseutil
