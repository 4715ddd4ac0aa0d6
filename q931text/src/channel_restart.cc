// Channel identification and restart indicator elements.
#include "decode_util.h"

// Walks the element with `pos`, which moves past each optional octet found, so the place of a
// later octet depends on the earlier ones. Fields of absent octets keep the zero set by
// start_record, so check the present flags before reading them.
extern "C" int sub_xf_4513(const unsigned char* ie, channel_id_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;

  // Octet 3; bit 5 is spare.
  out->octet3_ext = bit_field(ie, 2, 8, 1);
  out->interface_id_present = bit_field(ie, 2, 7, 1);
  out->interface_type = bit_field(ie, 2, 6, 1);
  out->exclusive = bit_field(ie, 2, 4, 1);
  out->d_channel = bit_field(ie, 2, 3, 1);
  out->channel_selection = bit_field(ie, 2, 2, 2);

  put_text(&out->interface_id_present_text, kChannelInterfaceIdPresent,
           out->interface_id_present);
  put_text(&out->interface_type_text, kChannelInterfaceType, out->interface_type);
  // The same two-bit code has different texts on the two kinds of interface, so the table follows
  // interface_type.
  put_text(&out->channel_selection_text,
           out->interface_type == 0 ? kChannelSelectionBasic : kChannelSelectionOther,
           out->channel_selection);
  put_text(&out->exclusive_text, kChannelExclusive, out->exclusive);
  put_text(&out->d_channel_text, kChannelDChannel, out->d_channel);

  // One octet 3.1 when an interface identifier follows, whatever the length.
  int pos = 3;
  const bool has_3_1 = out->interface_id_present == 1;
  if (has_3_1) {
    out->octet3_1_ext = bit_field(ie, pos, 8, 1);
    out->interface_id = bit_field(ie, pos, 7, 7);
    ++pos;
  }
  if (out->interface_type == 0) return 0;  // a basic interface has no more octets

  // Octets 3.2 and 3.3 only within the length; their extension bits are
  // recorded, not followed.
  const int ahead = has_3_1 ? 1 : 0;
  // The length counts the octets after byte 1, and `ahead` allows for octet 3.1. With length 3 and
  // no octet 3.1, octet 3.2 is byte 3 and 3.3 is byte 4; with octet 3.1, 3.2 is byte 4 and 3.3 is
  // absent.
  if (out->length > 1 + ahead) {
    out->octet3_2_present = 1;
    out->octet3_2_ext = bit_field(ie, pos, 8, 1);
    out->coding_standard = bit_field(ie, pos, 7, 2);
    out->number_map = bit_field(ie, pos, 5, 1);
    out->channel_type = bit_field(ie, pos, 4, 4);
    ++pos;
    put_text(&out->coding_standard_text, kChannelCodingStandard, out->coding_standard);
    put_text(&out->number_map_text, kChannelNumberMap, out->number_map);
    put_text(&out->channel_type_text, kChannelType, out->channel_type);
  }
  // Passing this test implies the previous one passed, so `pos` already stands beyond octet 3.2.
  if (out->length > 2 + ahead) {
    out->octet3_3_present = 1;
    // 0x83 is stored as 131; whole_octet would give -125.
    out->channel_number = ie[pos];  // unsigned, extension bit included
  }
  return 0;
}

extern "C" int sub_xf_4525(const unsigned char* ie, restart_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;
  out->octet3_ext = bit_field(ie, 2, 8, 1);
  // Only the low three bits count: 0x87 gives class 7.
  out->restart_class = bit_field(ie, 2, 3, 3);
  put_text(&out->restart_class_text, kRestartClass, out->restart_class);
  return 0;
}
