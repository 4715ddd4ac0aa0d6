// Bearer capability element: transfer capability, mode and rate, and the
// layer 1 group with octet 5a, or the layer 2 and 3 groups of packet mode.
#include "decode_util.h"

namespace {

constexpr int kSpeech = 0;
constexpr int kUnrestrictedDigital = 8;
constexpr int kAudio31 = 16;

// A user information layer group: extension bit, layer identification
// (bits 7-6) and protocol (bits 5-1) of byte n.
void take_layer(const unsigned char* ie, int n, int32_t* present, int32_t* ext,
                int32_t* layer_id, int32_t* protocol) {
  *present = 1;
  *ext = q931::bit_field(ie, n, 8, 1);
  *layer_id = q931::bit_field(ie, n, 7, 2);
  *protocol = q931::bit_field(ie, n, 5, 5);
}

}  // namespace

extern "C" int sub_xf_455(const unsigned char* ie, bearer_cap_info* out) {
  using namespace q931;
  if (!start_record(ie, out)) return -1;

  out->octet3_ext = bit_field(ie, 2, 8, 1);
  out->coding_standard = bit_field(ie, 2, 7, 2);
  out->transfer_capability = bit_field(ie, 2, 5, 5);
  put_text(&out->coding_standard_text, kBearerCodingStandard, out->coding_standard);
  put_text(&out->transfer_capability_text, kBearerCapability, out->transfer_capability);

  out->octet4_ext = bit_field(ie, 3, 8, 1);
  out->transfer_mode = bit_field(ie, 3, 7, 2);
  out->transfer_rate = bit_field(ie, 3, 5, 5);
  put_text(&out->transfer_mode_text, kBearerTransferMode, out->transfer_mode);
  put_text(&out->transfer_rate_text, kBearerTransferRate, out->transfer_rate);

  switch (out->transfer_capability) {
    case kSpeech:
    case kAudio31:
      // The layer 1 octet is always byte 4; no text for these capabilities.
      take_layer(ie, 4, &out->layer1_present, &out->layer1_ext, &out->layer1_id,
                 &out->layer1_protocol);
      break;
    case kUnrestrictedDigital:
      if (out->length == 2) break;  // octets 3 and 4 only
      if (out->transfer_rate != 0) {
        take_layer(ie, 4, &out->layer1_present, &out->layer1_ext, &out->layer1_id,
                   &out->layer1_protocol);
        put_text(&out->layer1_protocol_text, kBearerLayer1Protocol, out->layer1_protocol);
        if (out->length == 4 && out->layer1_protocol == 1) {
          out->octet5a_present = 1;
          out->octet5a_ext = bit_field(ie, 5, 8, 1);
          out->sync_async = bit_field(ie, 5, 7, 1);
          out->negotiation = bit_field(ie, 5, 6, 1);
          out->user_rate = bit_field(ie, 5, 5, 5);
          put_text(&out->sync_async_text, kBearerSyncAsync, out->sync_async);
          put_text(&out->negotiation_text, kBearerNegotiation, out->negotiation);
          put_text(&out->user_rate_text, kBearerUserRate, out->user_rate);
        }
      } else {
        // Packet mode: layer 2 at byte 4, layer 3 at byte 5.
        if (out->length > 2) {
          take_layer(ie, 4, &out->layer2_present, &out->layer2_ext, &out->layer2_id,
                     &out->layer2_protocol);
          put_text(&out->layer2_protocol_text, kBearerLayer2Protocol, out->layer2_protocol);
        }
        if (out->length > 3) {
          take_layer(ie, 5, &out->layer3_present, &out->layer3_ext, &out->layer3_id,
                     &out->layer3_protocol);
          put_text(&out->layer3_protocol_text, kBearerLayer3Protocol, out->layer3_protocol);
        }
      }
      break;
    default:
      break;  // any other capability: octets 3 and 4 only
  }
  return 0;
}
