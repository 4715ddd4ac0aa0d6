// Text pair writing and bounded byte copies for the decoders.
#include "decode_util.h"

namespace q931 {
namespace {

// Copies a NUL-terminated text into a 128-byte half, never past it.
void put_half(char (&half)[128], const char* s) {
  std::size_t n = std::strlen(s);
  if (n >= sizeof half) n = sizeof half - 1;
  std::memcpy(half, s, n);
  half[n] = '\0';
}

}  // namespace

void put_text(ie_text* text, const TextTable& table, int value) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const TextRow& row = table.rows[i];
    if (row.value == value) {
      put_half(text->ja, row.ja);
      put_half(text->en, row.en);
      return;
    }
  }
}

bool copy_area(void* area, std::size_t area_size, const unsigned char* src, int count) {
  if (count < 0 || static_cast<std::size_t>(count) >= area_size) return false;
  if (count > 0) std::memcpy(area, src, static_cast<std::size_t>(count));
  return true;
}

}  // namespace q931
