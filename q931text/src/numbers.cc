// Called and calling party numbers, subaddresses, transit network selection
// and network-specific facilities: type and plan fields with texts, and the
// digits or identification characters copied as they stand.
//
// A copy whose count is negative (a length byte of 0x80 or above, or a
// length too short for the octets ahead of the copied part) is skipped; the
// other fields are still filled and the decoder returns -1 so that the caller
// can tell a malformed element from an empty one.
#include "decode_util.h"

namespace {

// Identifier and length, then octet 3 as extension bit, a field of bits 7-5
// and a field of bits 4-1 (or bit 4 alone for subaddresses).
void take_header(const unsigned char* ie, int32_t* id, int32_t* length, int32_t* ext) {
  *id = q931::whole_octet(ie, 0);
  *length = q931::whole_octet(ie, 1);
  *ext = q931::bit_field(ie, 2, 8, 1);
}

}  // namespace

extern "C" int sub_xf_458(const unsigned char* ie, called_number_info* out) {
  using namespace q931;
  if (ie == nullptr || out == nullptr) return -1;
  clear_record(out);
  take_header(ie, &out->id, &out->length, &out->octet3_ext);
  out->number_type = bit_field(ie, 2, 7, 3);
  out->numbering_plan = bit_field(ie, 2, 4, 4);
  const bool copied = copy_area(out->digits, sizeof out->digits, ie + 3, out->length - 1);
  put_text(&out->number_type_text, kNumberType, out->number_type);
  put_text(&out->numbering_plan_text, kNumberingPlan, out->numbering_plan);
  return copied ? 0 : -1;
}

extern "C" int sub_xf_4510(const unsigned char* ie, calling_number_info* out) {
  using namespace q931;
  if (ie == nullptr || out == nullptr) return -1;
  clear_record(out);
  take_header(ie, &out->id, &out->length, &out->octet3_ext);
  out->number_type = bit_field(ie, 2, 7, 3);
  out->numbering_plan = bit_field(ie, 2, 4, 4);
  const bool has_3a = out->octet3_ext == 0;
  bool copied;
  if (has_3a) {
    out->octet3a_ext = bit_field(ie, 3, 8, 1);
    out->presentation = bit_field(ie, 3, 7, 2);
    out->screening = bit_field(ie, 3, 2, 2);
    copied = copy_area(out->digits, sizeof out->digits, ie + 4, out->length - 2);
  } else {
    copied = copy_area(out->digits, sizeof out->digits, ie + 3, out->length - 1);
  }
  put_text(&out->number_type_text, kNumberType, out->number_type);
  put_text(&out->numbering_plan_text, kNumberingPlan, out->numbering_plan);
  if (has_3a) {
    put_text(&out->presentation_text, kPresentation, out->presentation);
    put_text(&out->screening_text, kScreening, out->screening);
  }
  return copied ? 0 : -1;
}

namespace {

// Called and calling party subaddress share one decoder.
int decode_subaddress(const unsigned char* ie, subaddress_info* out) {
  using namespace q931;
  if (ie == nullptr || out == nullptr) return -1;
  clear_record(out);
  take_header(ie, &out->id, &out->length, &out->octet3_ext);
  out->subaddress_type = bit_field(ie, 2, 7, 3);
  out->odd_even = bit_field(ie, 2, 4, 1);
  const bool copied =
      copy_area(out->information, sizeof out->information, ie + 3, out->length - 1);
  put_text(&out->subaddress_type_text, kSubaddressType, out->subaddress_type);
  put_text(&out->odd_even_text, kOddEven, out->odd_even);
  return copied ? 0 : -1;
}

}  // namespace

extern "C" int sub_xf_459(const unsigned char* ie, subaddress_info* out) {
  return decode_subaddress(ie, out);
}

extern "C" int sub_xf_4511(const unsigned char* ie, subaddress_info* out) {
  return decode_subaddress(ie, out);
}

extern "C" int sub_xf_4529(const unsigned char* ie, transit_net_info* out) {
  using namespace q931;
  if (ie == nullptr || out == nullptr) return -1;
  clear_record(out);
  take_header(ie, &out->id, &out->length, &out->octet3_ext);
  out->network_type = bit_field(ie, 2, 7, 3);
  out->network_plan = bit_field(ie, 2, 4, 4);
  const bool copied =
      copy_area(out->network_id, sizeof out->network_id, ie + 3, out->length - 1);
  put_text(&out->network_type_text, kTransitNetworkType, out->network_type);
  put_text(&out->network_plan_text, kTransitNetworkPlan, out->network_plan);
  return copied ? 0 : -1;
}

extern "C" int sub_xf_4521(const unsigned char* ie, nsf_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;
  // Octet 3 counts the network identification octets 3.1 to 3.n; the
  // facility octet follows them, wherever the length ends.
  const int id_length = whole_octet(ie, 2);
  out->network_id_length = id_length;
  if (id_length <= 0) {
    out->facility = whole_octet(ie, 3);
    return 0;
  }
  out->octet3_1_ext = bit_field(ie, 3, 8, 1);
  out->network_type = bit_field(ie, 3, 7, 3);
  out->network_plan = bit_field(ie, 3, 4, 4);
  // id_length is at most 127, so the copy always fits.
  const bool copied =
      copy_area(out->network_id, sizeof out->network_id, ie + 4, id_length - 1);
  out->facility = whole_octet(ie, 3 + id_length);
  put_text(&out->network_type_text, kNsfNetworkType, out->network_type);
  put_text(&out->network_plan_text, kNsfNetworkPlan, out->network_plan);
  return copied ? 0 : -1;
}
