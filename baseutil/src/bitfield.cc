// Bit fields of one octet in the numbering of telecommunication figures:
// bit 8 is the most significant, bit 1 the least.
#include "baseutil.h"

namespace {

// Value of the field of `width` bits whose top bit is `top`; 0 for arguments
// outside 1 <= width <= top <= 8. Reads only the one octet.
int field_value(const unsigned char* octet, int top, int width) {
  if (octet == nullptr || width <= 0 || top > 8 || width > top) return 0;
  unsigned mask = 0;
  for (int i = 0; i < width; ++i) mask |= 1u << (top - i - 1);
  return static_cast<int>((*octet & mask) >> (top - width));
}

}  // namespace

extern "C" int sub_bitload(const unsigned char* octet, int top, int width) {
  return field_value(octet, top, width);
}

extern "C" int sub_bit_dmp(const unsigned char* octet, int top, int width, char* out) {
  if (out == nullptr) return 0;
  if (width < 0 || width > 8) width = 0;
  int value = field_value(octet, top, width);
  for (int i = 0; i < width; ++i) out[width - 1 - i] = (value >> i) & 1 ? '1' : '0';
  out[width] = '\0';
  return 0;
}
