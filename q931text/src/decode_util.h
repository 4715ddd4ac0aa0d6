// Small helpers shared by every decoder: octet access, text pair writing and
// bounded copies into a record's byte areas.
#ifndef Q931TEXT_DECODE_UTIL_H
#define Q931TEXT_DECODE_UTIL_H

#include <cstddef>
#include <cstring>

#include "baseutil.h"
#include "q931text.h"
#include "text_tables.h"

namespace q931 {

// Byte n of the element taken whole and sign-extended (0x90 -> -112).
inline int whole_octet(const unsigned char* ie, int n) {
  return static_cast<signed char>(ie[n]);
}

// The field of `width` bits whose highest bit is `top` in byte n.
inline int bit_field(const unsigned char* ie, int n, int top, int width) {
  return sub_bitload(ie + n, top, width);
}

// Clears a whole record before it is filled.
template <typename Record>
inline void clear_record(Record* out) {
  std::memset(out, 0, sizeof(Record));
}

// The common start of a decoder: refuses null pointers, clears the whole
// record and stores the identifier (byte 0) and the length (byte 1) as whole
// octets. False when a pointer is null (nothing is touched).
template <typename Record>
inline bool start_record(const unsigned char* ie, Record* out) {
  if (ie == nullptr || out == nullptr) return false;
  clear_record(out);
  out->id = whole_octet(ie, 0);
  out->length = whole_octet(ie, 1);
  return true;
}

// Writes the texts of `value` from `table` into `text`; a value without a row
// leaves the pair as it is (cleared by the caller).
void put_text(ie_text* text, const TextTable& table, int value);

// Copies `count` bytes from `src` into an area of `area_size` bytes. A count
// that is negative or leaves no room for the terminating zero copies nothing
// and gives false; `src` is not touched then.
bool copy_area(void* area, std::size_t area_size, const unsigned char* src, int count);

}  // namespace q931

#endif  // Q931TEXT_DECODE_UTIL_H
