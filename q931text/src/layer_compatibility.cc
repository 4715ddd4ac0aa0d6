// High layer compatibility (with texts) and low layer compatibility
// (numbers only) elements.
#include "decode_util.h"

// Decodes octets 3 and 4 from fixed bytes 2 and 3, then 4a if it is there, and looks up the texts
// last, once the numbers are in place. Bits count from 8 (high) to 1 (low), and the last two
// arguments of bit_field are the top bit and the width. Octet 3 = 0x91 (1001 0001) gives extension
// 1, coding standard 0, interpretation 4 and presentation 1; octet 4 = 0x81 gives characteristics
// 1, "Telephony".
extern "C" int sub_xf_4517(const unsigned char* ie, hlc_info* out) {
  using namespace q931;
  // start_record also has to supply out->length: nothing below sets it, yet the test for octet 4a
  // reads it.
  if (!start_record(ie, out)) return -1;

  out->octet3_ext = bit_field(ie, 2, 8, 1);
  out->coding_standard = bit_field(ie, 2, 7, 2);
  out->interpretation = bit_field(ie, 2, 5, 3);
  out->presentation = bit_field(ie, 2, 2, 2);

  out->octet4_ext = bit_field(ie, 3, 8, 1);
  out->characteristics = bit_field(ie, 3, 7, 7);

  // Octet 4a needs both signs: extension bit 0 in octet 4 and a length that covers a third content
  // byte. With length 2 the contents end at byte 3, so byte 4 is left alone even if the extension
  // bit is 0.
  if (out->octet4_ext == 0 && out->length > 2) {
    out->octet4a_present = 1;
    out->octet4a_ext = bit_field(ie, 4, 8, 1);
    out->ext_characteristics = bit_field(ie, 4, 7, 7);
  }

  put_text(&out->coding_standard_text, kHlcCodingStandard, out->coding_standard);
  put_text(&out->interpretation_text, kHlcInterpretation, out->interpretation);
  put_text(&out->presentation_text, kHlcPresentation, out->presentation);
  put_text(&out->characteristics_text, kHlcCharacteristics, out->characteristics);
  // Octet 4a shares the value table of octet 4. The flag keeps an octet that was not received from
  // being looked up as value 0.
  if (out->octet4a_present)
    put_text(&out->ext_characteristics_text, kHlcCharacteristics, out->ext_characteristics);
  return 0;
}

// Walks the element with a running position, because each optional octet shifts all that follow.
// Only numbers are stored, and the *_present flags tell the caller which conditional groups were
// read.
extern "C" int sub_xf_4519(const unsigned char* ie, llc_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;

  // Octets follow one another from byte 2; only the conditions below decide
  // which are there, never the length. At most bytes 2 to 14 are read.
  int pos = 2;
  out->octet3_ext = bit_field(ie, pos, 8, 1);
  out->coding_standard = bit_field(ie, pos, 7, 2);
  out->transfer_capability = bit_field(ie, pos, 5, 5);
  ++pos;
  // Extension bit 0 announces octet 3a. Octet 4 is then at byte 4, otherwise at byte 3.
  if (out->octet3_ext == 0) {
    out->octet3a_ext = bit_field(ie, pos, 8, 1);
    out->negotiation_indicator = bit_field(ie, pos, 7, 1);
    ++pos;
  }

  out->octet4_ext = bit_field(ie, pos, 8, 1);
  out->transfer_mode = bit_field(ie, pos, 7, 2);
  out->transfer_rate = bit_field(ie, pos, 5, 5);
  ++pos;
  // The rate value, not the extension bit, brings in octet 4.1: 0x98 (1001 1000) has extension 1
  // and rate 24, so the multiplier is still read.
  if (out->transfer_rate == 24) {  // multirate
    out->octet4_1_present = 1;
    out->octet4_1_ext = bit_field(ie, pos, 8, 1);
    out->rate_multiplier = bit_field(ie, pos, 7, 7);
    ++pos;
  }

  out->octet5_ext = bit_field(ie, pos, 8, 1);
  out->layer1_id = bit_field(ie, pos, 7, 2);
  out->layer1_protocol = bit_field(ie, pos, 5, 5);
  ++pos;

  const int l1 = out->layer1_protocol;
  // Octets 5a onwards are decoded only for transfer capability 8 with layer 1 protocol 1, 7 or 8.
  // Everything else ends here with 0 as a success, so a caller must check octet5a_present before
  // using the later fields.
  if (out->transfer_capability != 8 || (l1 != 1 && l1 != 7 && l1 != 8)) return 0;

  out->octet5a_present = 1;
  out->octet5a_ext = bit_field(ie, pos, 8, 1);
  out->sync_async = bit_field(ie, pos, 7, 1);
  out->negotiation = bit_field(ie, pos, 6, 1);
  out->user_rate = bit_field(ie, pos, 5, 5);
  ++pos;

  // Octet 5b has a different layout for each protocol, and the two flags tell which set of fields
  // is filled; octet5b_ext serves both. Protocol 7 has no octet 5b here and goes straight on to
  // 5c.
  if (l1 == 1) {  // rate adaption of JT-V110/X.30
    out->octet5b_v110_present = 1;
    out->octet5b_ext = bit_field(ie, pos, 8, 1);
    out->intermediate_rate = bit_field(ie, pos, 7, 2);
    out->nic_tx = bit_field(ie, pos, 5, 1);
    out->nic_rx = bit_field(ie, pos, 4, 1);
    out->flow_control_tx = bit_field(ie, pos, 3, 1);
    out->flow_control_rx = bit_field(ie, pos, 2, 1);
    ++pos;
  } else if (l1 == 8) {  // rate adaption of JT-V120
    out->octet5b_v120_present = 1;
    out->octet5b_ext = bit_field(ie, pos, 8, 1);
    out->rate_adaption_header = bit_field(ie, pos, 7, 1);
    out->multiframe_support = bit_field(ie, pos, 6, 1);
    out->mode_of_operation = bit_field(ie, pos, 5, 1);
    out->lli_negotiation = bit_field(ie, pos, 4, 1);
    out->assignor_assignee = bit_field(ie, pos, 3, 1);
    out->inband_negotiation = bit_field(ie, pos, 2, 1);
    ++pos;
  }

  out->octet5c_ext = bit_field(ie, pos, 8, 1);
  out->stop_bits = bit_field(ie, pos, 7, 2);
  out->data_bits = bit_field(ie, pos, 5, 2);
  out->parity = bit_field(ie, pos, 3, 3);
  ++pos;

  out->octet5d_ext = bit_field(ie, pos, 8, 1);
  out->duplex_mode = bit_field(ie, pos, 7, 1);
  out->modem_type = bit_field(ie, pos, 6, 6);
  ++pos;

  out->octet6_ext = bit_field(ie, pos, 8, 1);
  out->layer2_id = bit_field(ie, pos, 7, 2);
  out->layer2_protocol = bit_field(ie, pos, 5, 5);
  ++pos;

  const int l2 = out->layer2_protocol;
  // These three protocols bring two octets, 6a and 6b, both covered by octet6a_present. Bits 5 to
  // 3 of octet 6a are not stored.
  if (l2 == 9 || l2 == 10 || l2 == 11) {
    out->octet6a_present = 1;
    out->octet6a_ext = bit_field(ie, pos, 8, 1);
    out->layer2_mode = bit_field(ie, pos, 7, 2);
    out->q933_use = bit_field(ie, pos, 2, 2);
    ++pos;
    out->octet6b_ext = bit_field(ie, pos, 8, 1);
    out->window_size = bit_field(ie, pos, 7, 7);
    ++pos;
  }

  // The position is 9 at the least (protocol 7 with no other optional octet) and 14 when 3a, 4.1,
  // 5b, 6a and 6b are all there.
  out->octet7_ext = bit_field(ie, pos, 8, 1);
  out->layer3_id = bit_field(ie, pos, 7, 2);
  out->layer3_protocol = bit_field(ie, pos, 5, 5);
  return 0;
}
