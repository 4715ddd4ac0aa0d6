// Cause element: coding standard, location, recommendation, class and cause
// value with their texts. Diagnostics are not decoded.
#include "decode_util.h"

// Returns -1 on a null pointer and 0 otherwise; a code without a table row still gives 0, with its
// text left empty.
extern "C" int sub_xf_4512(const unsigned char* ie, cause_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;

  out->octet3_ext = bit_field(ie, 2, 8, 1);
  out->coding_standard = bit_field(ie, 2, 7, 2);
  out->location = bit_field(ie, 2, 4, 4);

  int octet4 = 3;
  // A clear extension bit means octet 3a sits at byte 3 and pushes octet 4 to byte 4.
  const bool has_3a = out->octet3_ext == 0;
  if (has_3a) {
    out->octet3a_ext = bit_field(ie, 3, 8, 1);
    out->recommendation = bit_field(ie, 3, 7, 7);
    octet4 = 4;
  }
  out->octet4_ext = bit_field(ie, octet4, 8, 1);
  // Class and value overlap: the class is the top three bits of the seven-bit value, so 0x90 gives
  // value 16 and class 1.
  out->cause_class = bit_field(ie, octet4, 7, 3);
  out->cause_value = bit_field(ie, octet4, 7, 7);

  put_text(&out->coding_standard_text, kCauseCodingStandard, out->coding_standard);
  put_text(&out->location_text, kCauseLocation, out->location);
  if (has_3a) put_text(&out->recommendation_text, kCauseRecommendation, out->recommendation);
  put_text(&out->cause_class_text, kCauseClass, out->cause_class);
  put_text(&out->cause_value_text, kCauseValue, out->cause_value);
  return 0;
}
