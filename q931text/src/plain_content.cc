// Elements handed back as they stand: call identity, display, keypad
// facility, date/time and user-user.
#include "decode_util.h"

namespace {

// Identifier, length and `length` bytes from byte 2 into the area; -1 for a
// negative length (a length byte of 0x80 or above), with nothing copied.
int copy_contents(const unsigned char* ie, int32_t* id, int32_t* length, void* area,
                  std::size_t area_size) {
  *id = q931::whole_octet(ie, 0);
  *length = q931::whole_octet(ie, 1);
  if (*length < 0) return -1;
  // A length byte up to 0x7F always fits the area with its terminator.
  return q931::copy_area(area, area_size, ie + 2, *length) ? 0 : -1;
}

}  // namespace

extern "C" int sub_xf_456(const unsigned char* ie, call_identity_info* out) {
  if (ie == nullptr || out == nullptr) return -1;
  q931::clear_record(out);
  return copy_contents(ie, &out->id, &out->length, out->identity, sizeof out->identity);
}

extern "C" int sub_xf_4516(const unsigned char* ie, display_info* out) {
  if (ie == nullptr || out == nullptr) return -1;
  q931::clear_record(out);
  return copy_contents(ie, &out->id, &out->length, out->display, sizeof out->display);
}

extern "C" int sub_xf_4518(const unsigned char* ie, keypad_info* out) {
  if (ie == nullptr || out == nullptr) return -1;
  q931::clear_record(out);
  return copy_contents(ie, &out->id, &out->length, out->keypad, sizeof out->keypad);
}

extern "C" int sub_xf_4515(const unsigned char* ie, date_time_info* out) {
  using namespace q931;
  if (ie == nullptr || out == nullptr) return -1;
  clear_record(out);
  // All eight bytes are taken whatever the length says; no range test.
  out->id = whole_octet(ie, 0);
  out->length = whole_octet(ie, 1);
  out->year = whole_octet(ie, 2);
  out->month = whole_octet(ie, 3);
  out->day = whole_octet(ie, 4);
  out->hour = whole_octet(ie, 5);
  out->minute = whole_octet(ie, 6);
  out->second = whole_octet(ie, 7);
  return 0;
}

extern "C" int sub_xf_4530(const unsigned char* ie, user_user_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;
  out->protocol = whole_octet(ie, 2);  // taken whatever the length says
  // A negative count (length 0, or a length byte of 0x80 or above) copies
  // nothing; the other fields are filled and the result tells the caller.
  const bool copied =
      copy_area(out->information, sizeof out->information, ie + 3, out->length - 1);
  put_text(&out->protocol_text, kUserProtocol, out->protocol);
  return copied ? 0 : -1;
}
