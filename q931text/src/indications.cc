// Call state, progress indicator, notification indicator, signal and
// congestion level elements.
#include "decode_util.h"

extern "C" int sub_xf_457(const unsigned char* ie, call_state_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;
  // Octet 3 has no extension bit.
  out->coding_standard = bit_field(ie, 2, 8, 2);
  // The standard takes the top two bits and the state the other six, so 0x0A gives standard 0 and
  // state 10.
  out->state = bit_field(ie, 2, 6, 6);
  put_text(&out->coding_standard_text, kCallStateCodingStandard, out->coding_standard);
  put_text(&out->state_text, kCallState, out->state);
  return 0;
}

// Both octets have fixed places: octet 4 is read from byte 3 whatever octet3_ext holds. An octet 4
// of 0x88 gives extension 1 and description 8.
extern "C" int sub_xf_4523(const unsigned char* ie, progress_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;
  out->octet3_ext = bit_field(ie, 2, 8, 1);
  out->coding_standard = bit_field(ie, 2, 7, 2);
  out->location = bit_field(ie, 2, 4, 4);
  out->octet4_ext = bit_field(ie, 3, 8, 1);
  out->description = bit_field(ie, 3, 7, 7);
  put_text(&out->coding_standard_text, kProgressCodingStandard, out->coding_standard);
  put_text(&out->location_text, kProgressLocation, out->location);
  put_text(&out->description_text, kProgressDescription, out->description);
  return 0;
}

extern "C" int sub_xf_4522(const unsigned char* ie, notification_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;
  out->octet3_ext = bit_field(ie, 2, 8, 1);
  // The extension bit is kept out of the lookup value, so 0x80 looks up 0.
  out->description = bit_field(ie, 2, 7, 7);
  put_text(&out->description_text, kNotification, out->description);
  return 0;
}

extern "C" int sub_xf_4528(const unsigned char* ie, signal_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;
  out->value = whole_octet(ie, 2);  // 0x80 and above are negative: no text
  // The lookup compares the signed value, so table rows can match only octets up to 0x7F unless
  // they hold negative values.
  put_text(&out->value_text, kSignal, out->value);
  return 0;
}

// Takes a single bare octet, not an element with identifier and length, so every field comes from
// byte 0. For example, 0xBF gives bit8 1, code 3 and level 15.
extern "C" int sub_xf_4514(const unsigned char* octet, congestion_info* out) {
  using namespace q931;
  // The null check and clearing are done here because start_record would also read byte 1 and
  // store an identifier and length.
  if (octet == nullptr || out == nullptr) return -1;
  clear_record(out);
  out->bit8 = bit_field(octet, 0, 8, 1);
  out->code = bit_field(octet, 0, 7, 3);
  out->level = bit_field(octet, 0, 4, 4);
  put_text(&out->level_text, kCongestionLevel, out->level);
  return 0;
}
