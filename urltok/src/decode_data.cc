// DecodeData: turns a form-encoded text ("+" for a blank, "%hh" for a byte)
// back into plain bytes.
#include <cstring>

#include "urltok.h"

namespace {

// Value of one hexadecimal digit. Characters outside the set are not refused;
// they give whatever this formula yields, as callers of the encoded forms
// have always seen.
int digit_value(unsigned char c) { return c < 0x41 ? c - 0x30 : (c & ~0x20) - 0x37; }

}  // namespace

extern "C" int DecodeData(const char* src, char* dst, int size) {
  if (dst == nullptr || size < 0) return 0;
  const auto limit = static_cast<std::size_t>(size);
  std::memset(dst, 0, limit);
  std::size_t stored = 0;
  const auto store = [&](char c) {
    if (stored < limit) dst[stored++] = c;
  };
  if (src != nullptr) {
    for (const char* p = src; *p != '\0'; ++p) {
      if (*p == '+') {
        store(' ');
      } else if (*p == '%' && p[1] != '\0' && p[2] != '\0') {
        const int byte = 16 * digit_value(static_cast<unsigned char>(p[1])) +
                         digit_value(static_cast<unsigned char>(p[2]));
        store(static_cast<char>(byte & 0xFF));
        p += 2;
      } else {
        // Plain characters, and a "%" too close to the end to hold two
        // digits, are kept as they stand.
        store(*p);
      }
    }
  }
  dst[stored] = '\0';
  return 0;
}
