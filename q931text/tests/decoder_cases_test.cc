// Decoders against tables of element bytes: every case compares the whole
// record, handed in with leftover contents, with an expected record built
// from zero, so stray or missing fields and texts both show. This file is
// compiled with -fexec-charset=CP932 so its Japanese literals are code page
// 932 bytes like the library's.
#include <vector>

#include "record_check.h"

namespace {

using q931test::Bytes;
using q931test::dirty_record;
using q931test::same_record;
using q931test::set_text;

// One row of a decoder's table. The octets go in unchanged, so a row can supply more or fewer
// bytes than its own length octet claims; several rows do this on purpose to pin down how far the
// decoder reads.
template <typename Record>
struct Case {
  const char* name;
  std::vector<int> bytes;  // exactly the bytes the decoder may read
  // Either 0 or -1 in the tables below. A -1 row still carries a full expectation, because the
  // fields decoded before the refused copy stay in the record.
  int result;
  // A plain function pointer, so the lambdas in the tables must not capture anything. It is handed
  // a record of zeros and needs to set just the fields and texts that differ from zero; a field it
  // leaves alone is thereby expected to be 0, and a text it leaves alone is expected to be empty.
  void (*expect)(Record&);
};

// Runs one decoder over its table. Callers name Record explicitly so that the nested braces of the
// table can convert to rows of the right record type.
template <typename Record>
void run_cases(int (*decode)(const unsigned char*, Record*),
               const std::vector<Case<Record>>& cases) {
  for (const Case<Record>& c : cases) {
    // Adds the row's name to any failure reported in this pass. The checks are EXPECT, not ASSERT,
    // so a failing row does not hide the rows after it.
    SCOPED_TRACE(c.name);
    Bytes element(c.bytes);
    // A fresh record for each row, so that nothing one row decoded can satisfy the expectation of
    // the next.
    auto got = dirty_record<Record>();
    // The result and the record are checked separately: a decoder that returns -1 must still leave
    // exactly the expected fields behind.
    EXPECT_EQ(c.result, decode(element.get(), got.get()));
    Record want;
    // Clears the whole object, the unused tails of text and digit arrays included. The
    // expectations rely on this: they copy digits without a terminator and take it from these
    // zeros.
    std::memset(&want, 0, sizeof want);
    c.expect(want);
    EXPECT_TRUE(same_record(want, *got));
  }
}

// ---------------------------------------------------------------------------

void bearer_head(bearer_cap_info& r, int length, int capability) {
  // Sets what the bearer rows share. Octets 3 and 4 have their top bit set in all of them, hence
  // the two fixed extension flags. The capability is the low five bits of octet 3: 0x88 gives 8
  // and 0x91 gives 17. The coding standard stays 0 unless the row sets it.
  r.id = 0x04;
  r.length = length;
  r.octet3_ext = 1;
  r.transfer_capability = capability;
  r.octet4_ext = 1;
}

// The full-width Japanese form of this text, used by the bearer and call state tables. The high
// layer, cause, channel and progress tables spell the Japanese half with ASCII letters, so this
// helper cannot replace their literals.
void itu_ttc(ie_text& t) {
  set_text(t, "ＩＴＵ－Ｔ勧告及びＴＴＣ標準", "ITU-T recommendation and TTC standard");
}

// Expectation for octet 4 = 0x90: top bit 1, transfer mode 00, rate 10000, which is 16. Mode 0 has
// a text of its own, so the mode text is set although the number stays 0.
void circuit_64k(bearer_cap_info& r) {
  set_text(r.transfer_mode_text, "回線交換", "Circuit mode");
  r.transfer_rate = 16;
  set_text(r.transfer_rate_text, "64 Kbit/s", "64 Kbit/s");
}

// Which octets follow octet 4 depends on the capability, the transfer mode and the length
// together. The rows vary one of these at a time, and the bytes supplied end where the decoder has
// to stop.
TEST(Q931Decoders, BearerCapability) {
  run_cases<bearer_cap_info>(sub_xf_455, {
    {"speech takes layer 1 without text", {0x04, 0x03, 0x80, 0x90, 0xA3}, 0,
     [](bearer_cap_info& r) {
       bearer_head(r, 3, 0);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "音声", "Speech");
       circuit_64k(r);
       // 0xA3 splits into extension 1, layer identifier 01 and protocol 00011, so 1, 1 and 3. No
       // layer 1 text is expected for speech.
       r.layer1_present = 1; r.layer1_ext = 1; r.layer1_id = 1; r.layer1_protocol = 3;
     }},
    {"unrestricted digital, length 2 stops after octet 4", {0x04, 0x02, 0x88, 0x90}, 0,
     [](bearer_cap_info& r) {
       // With length 2 nothing after octet 4 is supplied, so layer1_present and the fields behind
       // it must remain 0.
       bearer_head(r, 2, 8);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "非制限デジタル情報", "Unrestricted digital information");
       circuit_64k(r);
     }},
    {"layer 1 protocol 1 with octet 5a", {0x04, 0x04, 0x88, 0x90, 0x21, 0x8F}, 0,
     [](bearer_cap_info& r) {
       bearer_head(r, 4, 8);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "非制限デジタル情報", "Unrestricted digital information");
       circuit_64k(r);
       // 0x21 has its top bit clear, so layer1_ext stays 0; the identifier is 01 and the protocol
       // 1, the value that brings octet 5a into play at length 4.
       r.layer1_present = 1; r.layer1_id = 1; r.layer1_protocol = 1;
       set_text(r.layer1_protocol_text, "ＴＴＣ標準速度整合 (JT-V110/X30)",
                "TTC standarized rate adaption (JT-V110/X30)");
       // 0x8F is extension 1, synchronous bit 0, negotiation bit 0 and user rate 01111, which is
       // 15. The two zero bits still select texts, so both texts are expected while their fields
       // stay 0.
       r.octet5a_present = 1; r.octet5a_ext = 1; r.user_rate = 15;
       set_text(r.sync_async_text, "同期", "Synchronous");
       set_text(r.negotiation_text, "インバンド交渉不可", "In-band negotiation not possible");
       set_text(r.user_rate_text, "56Kbits/s 勧告 V.6", "56Kbits/s Recommendation V.6");
     }},
    {"negotiation 1 has no text", {0x04, 0x04, 0x88, 0x90, 0x21, 0xAF}, 0,
     [](bearer_cap_info& r) {
       bearer_head(r, 4, 8);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "非制限デジタル情報", "Unrestricted digital information");
       circuit_64k(r);
       r.layer1_present = 1; r.layer1_id = 1; r.layer1_protocol = 1;
       set_text(r.layer1_protocol_text, "ＴＴＣ標準速度整合 (JT-V110/X30)",
                "TTC standarized rate adaption (JT-V110/X30)");
       // 0xAF differs from 0x8F in the negotiation bit alone. The number 1 is stored, but it finds
       // no text and negotiation_text must stay empty.
       r.octet5a_present = 1; r.octet5a_ext = 1; r.negotiation = 1; r.user_rate = 15;
       set_text(r.sync_async_text, "同期", "Synchronous");
       set_text(r.user_rate_text, "56Kbits/s 勧告 V.6", "56Kbits/s Recommendation V.6");
     }},
    {"length 5 takes no octet 5a", {0x04, 0x05, 0x88, 0x90, 0x21, 0x8F}, 0,
     [](bearer_cap_info& r) {
       // The element is the same as in the length 4 row but for its length octet, so the length
       // alone decides that 0x8F is not decoded as octet 5a.
       bearer_head(r, 5, 8);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "非制限デジタル情報", "Unrestricted digital information");
       circuit_64k(r);
       r.layer1_present = 1; r.layer1_id = 1; r.layer1_protocol = 1;
       set_text(r.layer1_protocol_text, "ＴＴＣ標準速度整合 (JT-V110/X30)",
                "TTC standarized rate adaption (JT-V110/X30)");
     }},
    {"384 kbit/s with layer 1 protocol 2", {0x04, 0x03, 0x88, 0x93, 0xA2}, 0,
     [](bearer_cap_info& r) {
       bearer_head(r, 3, 8);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "非制限デジタル情報", "Unrestricted digital information");
       set_text(r.transfer_mode_text, "回線交換", "Circuit mode");
       // 0x93 carries rate 10011, which is 19, so circuit_64k does not fit and mode and rate are
       // spelled out.
       r.transfer_rate = 19;
       set_text(r.transfer_rate_text, "384 Kbit/s", "384 Kbit/s");
       // 0xA2 gives protocol 2, and with capability 8 the protocol text is expected. The 3.1 kHz
       // row at the end of this table has the same octet and expects none.
       r.layer1_present = 1; r.layer1_ext = 1; r.layer1_id = 1; r.layer1_protocol = 2;
       set_text(r.layer1_protocol_text, "ＴＴＣ標準 JT-G711 μ－Law 音声",
                "TTC standard JT-G711 mu-law speech");
     }},
    {"packet mode takes layers 2 and 3", {0x04, 0x04, 0x88, 0xC0, 0x42, 0xE6}, 0,
     [](bearer_cap_info& r) {
       bearer_head(r, 4, 8);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "非制限デジタル情報", "Unrestricted digital information");
       // 0xC0 is mode 10 and rate 0. In packet mode the rate text stays empty, and the octets that
       // follow are taken as layers 2 and 3 instead of layer 1.
       r.transfer_mode = 2;
       set_text(r.transfer_mode_text, "パケット交換", "Packet mode");
       // 0x42 is extension 0, identifier 10 and protocol 2; the octet after it, 0xE6, is extension
       // 1, identifier 11 and protocol 6.
       r.layer2_present = 1; r.layer2_id = 2; r.layer2_protocol = 2;
       set_text(r.layer2_protocol_text, "ＴＴＣ標準 JT-Q931", "TTC standard JT-Q931");
       r.layer3_present = 1; r.layer3_ext = 1; r.layer3_id = 3; r.layer3_protocol = 6;
       set_text(r.layer3_protocol_text, "ＴＴＣ標準 JT-X25 パケットレイヤ",
                "TTC standard JT-X25 Pakcet layer");
     }},
    {"packet mode, length 3 takes layer 2 only", {0x04, 0x03, 0x88, 0xC0, 0xC6}, 0,
     [](bearer_cap_info& r) {
       bearer_head(r, 3, 8);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "非制限デジタル情報", "Unrestricted digital information");
       r.transfer_mode = 2;
       set_text(r.transfer_mode_text, "パケット交換", "Packet mode");
       // Same mode as the row above, but length 3 leaves room for one octet after octet 4. It goes
       // to layer 2, and the layer 3 fields must stay 0.
       r.layer2_present = 1; r.layer2_ext = 1; r.layer2_id = 2; r.layer2_protocol = 6;
       set_text(r.layer2_protocol_text, "ＴＴＣ標準 JT-X25 リンクレイヤ",
                "TTC standard JT-X25 link layer");
     }},
    {"capability 17 stops after octet 4", {0x04, 0x03, 0x91, 0x90}, 0,
     [](bearer_cap_info& r) {
       // Capability 17 is stored without a text. The length of 3 promises one more octet than is
       // supplied, so the decoder must stop because of the capability, not because of the length.
       bearer_head(r, 3, 17);
       itu_ttc(r.coding_standard_text);
       circuit_64k(r);
     }},
    {"coding standard 2 has no text, speech still has", {0x04, 0x03, 0xC0, 0x90, 0xA3}, 0,
     [](bearer_cap_info& r) {
       bearer_head(r, 3, 0);
       // Octet 3 is 0xC0: coding standard 10, capability 0. An unknown coding standard blanks its
       // own text and does not keep the capability from being looked up.
       r.coding_standard = 2;
       set_text(r.transfer_capability_text, "音声", "Speech");
       circuit_64k(r);
       r.layer1_present = 1; r.layer1_ext = 1; r.layer1_id = 1; r.layer1_protocol = 3;
     }},
    {"3.1 kHz audio reads layer 1 beyond length 2", {0x04, 0x02, 0x90, 0x90, 0xA2}, 0,
     [](bearer_cap_info& r) {
       // For capability 16 the layer 1 octet is read at byte 4 although length 2 covers bytes 2
       // and 3 only. Callers of this decoder therefore need that byte to exist.
       bearer_head(r, 2, 16);
       itu_ttc(r.coding_standard_text);
       set_text(r.transfer_capability_text, "3.1 KHz オーディオ", "3.1 KHz Audio");
       circuit_64k(r);
       r.layer1_present = 1; r.layer1_ext = 1; r.layer1_id = 1; r.layer1_protocol = 2;
     }},
  });
}

// ---------------------------------------------------------------------------

void hlc_texts(hlc_info& r) {
  // Texts for octet 3 = 0x91. Rows with another coding standard call this first and then replace
  // coding_standard_text, so the order of the two calls matters.
  set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
  set_text(r.interpretation_text, "最初の高位レイヤ特性識別（ｵｸﾃｯﾄ４）を使用",
           "First high layer characteristics identification (in octet 4) to be used");
  set_text(r.presentation_text, "高位レイヤプロトコルプロファイル（詳細属性なし）",
           "High layer protocol profile (without specification of attributes)");
}

// Octet 3 is read as extension, two bits of coding standard, three of interpretation and two of
// presentation: 0x91 is 1 00 100 01, giving 0, 4 and 1, while 0xD1 is 1 10 100 01, giving coding
// standard 2.
void hlc_head(hlc_info& r, int length, int coding_standard) {
  r.id = 0x7D;
  r.length = length;
  r.octet3_ext = 1;
  r.coding_standard = coding_standard;
  r.interpretation = 4;
  r.presentation = 1;
}

// Octet 4a is expected when octet 4 has its top bit clear and the length is 3. The row with 0x62
// and length 2 shows that the clear bit alone is not enough.
TEST(Q931Decoders, HighLayerCompatibility) {
  run_cases<hlc_info>(sub_xf_4517, {
    {"telephony, no octet 4a", {0x7D, 0x02, 0x91, 0x81}, 0,
     [](hlc_info& r) {
       hlc_head(r, 2, 0);
       hlc_texts(r);
       r.octet4_ext = 1; r.characteristics = 1;
       set_text(r.characteristics_text, "電話", "Telephony");
     }},
    {"octet 4a with extended identification", {0x7D, 0x03, 0x91, 0x5E, 0x81}, 0,
     [](hlc_info& r) {
       hlc_head(r, 3, 0);
       hlc_texts(r);
       // 0x5E is 94 with the top bit clear, so octet4_ext stays 0. The following 0x81 fills the
       // extended fields from the same kind of split: extension 1, value 1, and here the same text
       // as value 1 has in octet 4.
       r.characteristics = 94;
       set_text(r.characteristics_text, "保守のために予約済み", "Reserved for maintenance");
       r.octet4a_present = 1; r.octet4a_ext = 1; r.ext_characteristics = 1;
       set_text(r.ext_characteristics_text, "電話", "Telephony");
     }},
    {"national standard, group 2/3", {0x7D, 0x02, 0xD1, 0x84}, 0,
     [](hlc_info& r) {
       hlc_head(r, 2, 2);
       hlc_texts(r);
       // Has to come after hlc_texts, which fills in the text for coding standard 0.
       set_text(r.coding_standard_text, "国内標準", "national standard");
       r.octet4_ext = 1; r.characteristics = 4;
       set_text(r.characteristics_text, "G2/G3ファクシミリ（勧告F.182）",
                "Group 2/3 (Recommendation F.182)");
     }},
    {"identification 2 has no text", {0x7D, 0x02, 0x91, 0x82}, 0,
     [](hlc_info& r) {
       hlc_head(r, 2, 0);
       hlc_texts(r);
       r.octet4_ext = 1; r.characteristics = 2;
     }},
    {"extension bit 0 but length 2: no octet 4a", {0x7D, 0x02, 0x91, 0x62}, 0,
     [](hlc_info& r) {
       hlc_head(r, 2, 0);
       hlc_texts(r);
       // 0x62 with its top bit clear is 98, which has no text. No byte follows it, so a decoder
       // that trusted the extension bit alone would run past the element.
       r.characteristics = 0x62;
     }},
    {"other interpretation and presentation have no text", {0x7D, 0x02, 0xE6, 0xC1}, 0,
     [](hlc_info& r) {
       r.id = 0x7D; r.length = 2; r.octet3_ext = 1;
       // 0xE6 is 1 11 001 10: coding standard 3, interpretation 1, presentation 2. The last two
       // have no text, and the helpers above do not apply because they assume 4 and 1.
       r.coding_standard = 3; r.interpretation = 1; r.presentation = 2;
       set_text(r.coding_standard_text, "網特有標準", "network specific standard");
       r.octet4_ext = 1; r.characteristics = 0x41;
       set_text(r.characteristics_text, "OSIアプリケーション（勧告X.200シリーズ）",
                "OSI Application (Recommendation X.200 seires)");
     }},
  });
}

// ---------------------------------------------------------------------------

void llc_head(llc_info& r, int length) {
  // Leaves octet3_ext to the rows, because it is 0 where octet 3a follows. The low layer
  // expectations hold numbers and flags but no texts.
  r.id = 0x7C;
  r.length = length;
  r.transfer_capability = 8;
}

// These rows follow a moving position: an optional octet shifts everything behind it. An octet
// missed or taken twice shows up as wrong values in all later fields, which is why the long rows
// end in an octet 7 with recognizable contents.
TEST(Q931Decoders, LowLayerCompatibility) {
  run_cases<llc_info>(sub_xf_4519, {
    {"walk ends after octet 5", {0x7C, 0x03, 0x88, 0x90, 0xA2}, 0,
     [](llc_info& r) {
       llc_head(r, 3);
       r.octet3_ext = 1;
       r.octet4_ext = 1; r.transfer_rate = 16;
       r.octet5_ext = 1; r.layer1_id = 1; r.layer1_protocol = 2;
     }},
    {"octet 3a moves every later octet", {0x7C, 0x04, 0x08, 0x80, 0x90, 0xA2}, 0,
     [](llc_info& r) {
       llc_head(r, 4);
       // Octet 3 is 0x08 with its top bit clear, so 0x80 is octet 3a, and 0x90 and 0xA2 move on by
       // one byte. The remaining fields match those of the first row.
       r.octet3a_ext = 1;
       r.octet4_ext = 1; r.transfer_rate = 16;
       r.octet5_ext = 1; r.layer1_id = 1; r.layer1_protocol = 2;
     }},
    {"speech with layer 1 protocol 1 stops after octet 5", {0x7C, 0x03, 0x80, 0x90, 0xA1}, 0,
     [](llc_info& r) {
       llc_head(r, 3);
       // Replaces the 8 from llc_head, since octet 3 is 0x80 here. Octet 5 is 0xA1 with its top
       // bit set, and none of the octets 5a to 7 may be reported.
       r.transfer_capability = 0;
       r.octet3_ext = 1;
       r.octet4_ext = 1; r.transfer_rate = 16;
       r.octet5_ext = 1; r.layer1_id = 1; r.layer1_protocol = 1;
     }},
    {"layer 1 protocol 1: octets 5a to 7",
     {0x7C, 0x09, 0x88, 0x90, 0x21, 0x8F, 0x80, 0x80, 0x90, 0xC2, 0xE6}, 0,
     [](llc_info& r) {
       llc_head(r, 9);
       r.octet3_ext = 1;
       r.octet4_ext = 1; r.transfer_rate = 16;
       // Octet 5 is 0x21: protocol 1 with the top bit clear. The rest is then 0x8F for 5a, 0x80
       // for 5b, 0x80 for 5c, 0x90 for 5d, 0xC2 for octet 6 and 0xE6 for octet 7, nine octets in
       // all with octets 3, 4 and 5.
       r.layer1_id = 1; r.layer1_protocol = 1;
       r.octet5a_present = 1; r.octet5a_ext = 1; r.user_rate = 15;
       // Octet 5b has two layouts with a presence flag each. Protocol 1 selects this one; protocol
       // 8 in the last row selects the other.
       r.octet5b_v110_present = 1; r.octet5b_ext = 1;
       r.octet5c_ext = 1;
       r.octet5d_ext = 1; r.modem_type = 16;
       r.octet6_ext = 1; r.layer2_id = 2; r.layer2_protocol = 2;
       r.octet7_ext = 1; r.layer3_id = 3; r.layer3_protocol = 6;
     }},
    {"layer 1 protocol 7: octet 5c right after 5a",
     {0x7C, 0x08, 0x88, 0x90, 0x27, 0x8F, 0x95, 0xA5, 0xC2, 0xE6}, 0,
     [](llc_info& r) {
       llc_head(r, 8);
       r.octet3_ext = 1;
       r.octet4_ext = 1; r.transfer_rate = 16;
       // Protocol 7 has no octet 5b, so the byte after 5a is already 5c and both presence flags of
       // 5b stay 0.
       r.layer1_id = 1; r.layer1_protocol = 7;
       r.octet5a_present = 1; r.octet5a_ext = 1; r.user_rate = 15;
       // 0x95 is 1 00 10 101: data bits 2 and parity 5, with the two bits between the extension
       // and the data bits at 0.
       r.octet5c_ext = 1; r.data_bits = 2; r.parity = 5;
       // 0xA5 without its top bit is 0x25, which is 37.
       r.octet5d_ext = 1; r.modem_type = 37;
       r.octet6_ext = 1; r.layer2_id = 2; r.layer2_protocol = 2;
       r.octet7_ext = 1; r.layer3_id = 3; r.layer3_protocol = 6;
     }},
    {"every optional octet: 3a, 4.1, 5b of protocol 8, 6a, 6b",
     {0x7C, 0x0D, 0x08, 0x80, 0x98, 0x05, 0x28, 0x8F, 0xFE, 0x80, 0x80, 0x89, 0x41, 0x87, 0xE6},
     0,
     [](llc_info& r) {
       llc_head(r, 13);
       r.octet3a_ext = 1;
       r.octet4_ext = 1; r.transfer_rate = 24;
       // Octet 4 is 0x98, rate 24, and has its top bit set, yet octet 4.1 follows. The extension
       // bit therefore does not announce 4.1; what sets this row apart from the others is the
       // rate. 0x05 is the multiplier 5.
       r.octet4_1_present = 1; r.rate_multiplier = 5;
       r.layer1_id = 1; r.layer1_protocol = 8;
       r.octet5a_present = 1; r.octet5a_ext = 1; r.user_rate = 15;
       r.octet5b_v120_present = 1; r.octet5b_ext = 1;
       // 0xFE sets the extension and the six flags below it; the lowest bit is 0 and has no place
       // in the expectation.
       r.rate_adaption_header = 1; r.multiframe_support = 1; r.mode_of_operation = 1;
       r.lli_negotiation = 1; r.assignor_assignee = 1; r.inband_negotiation = 1;
       r.octet5c_ext = 1;
       r.octet5d_ext = 1;
       // 0x89 is extension 1, identifier 00 and protocol 01001, which is 9. As with 4.1, the extra
       // octets 6a and 6b follow although the top bit is set; the rows with protocol 2 have
       // neither.
       r.octet6_ext = 1; r.layer2_protocol = 9;
       // 0x41 is 0 10 00001, so mode 2 and the low field 1. Its top bit is clear and 0x87 follows
       // as octet 6b, with window size 7.
       r.octet6a_present = 1; r.layer2_mode = 2; r.q933_use = 1;
       r.octet6b_ext = 1; r.window_size = 7;
       r.octet7_ext = 1; r.layer3_id = 3; r.layer3_protocol = 6;
     }},
  });
}

// ---------------------------------------------------------------------------

void e164(ie_text& t) {
  // Text for numbering plan 1, the low four bits of octet 3, in both the called and the calling
  // number tables.
  set_text(t, "ＩＳＤＮ／番号計画 （勧告 E.164）",
           "ISDN/telephony numbering plan (recommendation E.164)");
}

// The octet after the length splits into extension, three bits of type and four of plan. The
// digits are the length minus 1 bytes after it, and a negative count is refused with -1 after the
// type and plan have been stored.
TEST(Q931Decoders, CalledPartyNumber) {
  run_cases<called_number_info>(sub_xf_458, {
    {"unknown type, E.164", {0x70, 0x05, 0x81, 0x31, 0x32, 0x33, 0x34}, 0,
     [](called_number_info& r) {
       r.id = 0x70; r.length = 5; r.octet3_ext = 1; r.numbering_plan = 1;
       set_text(r.number_type_text, "不定", "unknown");
       e164(r.numbering_plan_text);
       std::memcpy(r.digits, "1234", 4);
     }},
    {"national number", {0x70, 0x04, 0xA1, 0x30, 0x33, 0x35}, 0,
     [](called_number_info& r) {
       // 0xA1 is 1 010 0001: type 2, plan 1. Length 4 leaves three digits.
       r.id = 0x70; r.length = 4; r.octet3_ext = 1; r.number_type = 2; r.numbering_plan = 1;
       set_text(r.number_type_text, "(invalid) 国内番号", "(invalid) national number");
       e164(r.numbering_plan_text);
       std::memcpy(r.digits, "035", 3);
     }},
    {"type 5 has no text", {0x70, 0x02, 0xD1, 0x39}, 0,
     [](called_number_info& r) {
       // 0xD1 is 1 101 0001, so type 5, which has no text; the plan text and the digit are
       // unaffected.
       r.id = 0x70; r.length = 2; r.octet3_ext = 1; r.number_type = 5; r.numbering_plan = 1;
       e164(r.numbering_plan_text);
       r.digits[0] = '9';
     }},
    {"length 1: no digits", {0x70, 0x01, 0x89}, 0,
     [](called_number_info& r) {
       // Length 1 gives a digit count of 0. That is an empty number and a success, in contrast to
       // length 0 in the next row.
       r.id = 0x70; r.length = 1; r.octet3_ext = 1; r.numbering_plan = 9;
       set_text(r.number_type_text, "不定", "unknown");
       set_text(r.numbering_plan_text, "私設番号計画", "private numbering plan");
     }},
    {"length 0 skips the copy", {0x70, 0x00, 0x8F}, -1,
     [](called_number_info& r) {
       // The count is 0 - 1, so the copy is refused. Octet 3 is read all the same, so the byte
       // after the length must exist even for an empty element.
       r.id = 0x70; r.length = 0; r.octet3_ext = 1; r.numbering_plan = 15;
       set_text(r.number_type_text, "不定", "unknown");
       set_text(r.numbering_plan_text, "拡張のために予約済み", "reserved for extension");
     }},
    {"length byte 0x90 skips the copy", {0x70, 0x90, 0x83}, -1,
     [](called_number_info& r) {
       // The length octet is stored as a signed byte: 0x90 is 144, and 144 - 256 is -112. The
       // digit count is negative as well, so the result is -1.
       r.id = 0x70; r.length = -112; r.octet3_ext = 1; r.numbering_plan = 3;
       set_text(r.number_type_text, "不定", "unknown");
       set_text(r.numbering_plan_text, "データ番号計画 （勧告 X.121）",
                "Data numbering plan (recommendation X.121)");
     }},
  });
}

// A clear top bit in octet 3 means that octet 3a follows. The digits then start one byte later and
// number length minus 2 instead of length minus 1.
TEST(Q931Decoders, CallingPartyNumber) {
  run_cases<calling_number_info>(sub_xf_4510, {
    {"octet 3a present", {0x6C, 0x06, 0x21, 0x83, 0x30, 0x33, 0x31, 0x32}, 0,
     [](calling_number_info& r) {
       r.id = 0x6C; r.length = 6; r.number_type = 2; r.numbering_plan = 1;
       set_text(r.number_type_text, "(invalid) 国内番号", "(invalid) national number");
       e164(r.numbering_plan_text);
       // 0x83 is 1 00 000 11: presentation 0 and screening 3. Length 6 minus the two leading
       // octets leaves four digits.
       r.octet3a_ext = 1; r.presentation = 0; r.screening = 3;
       set_text(r.presentation_text, "表示可", "Presentation allowed");
       set_text(r.screening_text, "網投入", "Network provided");
       std::memcpy(r.digits, "0312", 4);
     }},
    {"no octet 3a", {0x6C, 0x03, 0xA1, 0x30, 0x33}, 0,
     [](calling_number_info& r) {
       // Without octet 3a the presentation and screening texts must be empty. Value 0 has a text
       // in both tables, so the decoder must not look up the zeros of an absent octet.
       r.id = 0x6C; r.length = 3; r.octet3_ext = 1; r.number_type = 2; r.numbering_plan = 1;
       set_text(r.number_type_text, "(invalid) 国内番号", "(invalid) national number");
       e164(r.numbering_plan_text);
       std::memcpy(r.digits, "03", 2);
     }},
    {"presentation restricted, verified and failed", {0x6C, 0x03, 0x41, 0xA2, 0x35}, 0,
     [](calling_number_info& r) {
       r.id = 0x6C; r.length = 3; r.number_type = 4; r.numbering_plan = 1;
       set_text(r.number_type_text, "(invalid) 市内番号", "(invalid) subscriber number");
       e164(r.numbering_plan_text);
       // 0xA2 is 1 01 000 10, so presentation 1 and screening 2; length 3 then leaves a single
       // digit.
       r.octet3a_ext = 1; r.presentation = 1; r.screening = 2;
       set_text(r.presentation_text, "表示不可", "Presentation restricted");
       set_text(r.screening_text, "ユーザ投入、網検証あり、失敗", "User-provided, verified and failed");
       r.digits[0] = '5';
     }},
    {"octet 3a with length 1 skips the copy", {0x6C, 0x01, 0x21, 0xC0}, -1,
     [](calling_number_info& r) {
       r.id = 0x6C; r.length = 1; r.number_type = 2; r.numbering_plan = 1;
       set_text(r.number_type_text, "(invalid) 国内番号", "(invalid) national number");
       e164(r.numbering_plan_text);
       // Octet 3a is decoded although length 1 does not cover it: 0xC0 is presentation 2 and
       // screening 0. The digit count is 1 - 2, hence the -1.
       r.octet3a_ext = 1; r.presentation = 2;
       set_text(r.presentation_text, "相互接続条件により表示できる番号なし",
                "Numbering not available due to interworking condition");
       set_text(r.screening_text, "ユーザ投入、網検証なし", "User-provided, not screened");
     }},
  });
}

TEST(Q931Decoders, Subaddress) {
  // Kept in a variable because two decoders run over it. The rows use both identifiers, 0x71 and
  // 0x6D, so each decoder also has to accept the other's identifier and just store it.
  const std::vector<Case<subaddress_info>> cases = {
    {"NSAP, even", {0x71, 0x03, 0x80, 0x50, 0x12}, 0,
     [](subaddress_info& r) {
       r.id = 0x71; r.length = 3; r.octet3_ext = 1;
       set_text(r.subaddress_type_text, "NSAP (X.213/ISO 8348 AD2)", "NSAP (X.213/ISO 8348 AD2)");
       set_text(r.odd_even_text, "アドレス信号の数は偶数", "even number of address signals");
       // Raw octets, not characters; their number is the length minus 1.
       r.information[0] = 0x50; r.information[1] = 0x12;
     }},
    {"user specified, odd", {0x6D, 0x02, 0xA8, 0x31}, 0,
     [](subaddress_info& r) {
       // 0xA8 is 1 010 1 000: type 2 and the odd/even bit set. The low three bits belong to no
       // expected field, which the 0xB7 of the next row shows by having them all set.
       r.id = 0x6D; r.length = 2; r.octet3_ext = 1; r.subaddress_type = 2; r.odd_even = 1;
       set_text(r.subaddress_type_text, "ユーザ特有サブアドレス", "User specified subaddress");
       set_text(r.odd_even_text, "アドレス信号の数は奇数", "odd number of address signals");
       r.information[0] = 0x31;
     }},
    {"length 0 skips the copy", {0x71, 0x00, 0xB7}, -1,
     [](subaddress_info& r) {
       // The length stays 0 from the cleared record. Type 3 has no text, while the odd/even bit
       // has one for both of its values.
       r.id = 0x71; r.octet3_ext = 1; r.subaddress_type = 3;
       set_text(r.odd_even_text, "アドレス信号の数は偶数", "even number of address signals");
     }},
  };
  // Called and calling party subaddress are one decoder under two names.
  run_cases<subaddress_info>(sub_xf_459, cases);
  run_cases<subaddress_info>(sub_xf_4511, cases);
}

// Same octet layout as the party numbers, with three bits of type and four of plan, but type 0 and
// plan 0 both have texts here. The identification takes length minus 1 bytes, so length 1 leaves
// it empty and still succeeds.
TEST(Q931Decoders, TransitNetworkSelection) {
  run_cases<transit_net_info>(sub_xf_4529, {
    {"national network, carrier code", {0x78, 0x05, 0xA1, 0x31, 0x32, 0x33, 0x34}, 0,
     [](transit_net_info& r) {
       r.id = 0x78; r.length = 5; r.octet3_ext = 1; r.network_type = 2; r.network_plan = 1;
       set_text(r.network_type_text, "国内網識別", "National network identification");
       set_text(r.network_plan_text, "キャリア識別コード", "Carrier indentification code");
       std::memcpy(r.network_id, "1234", 4);
     }},
    {"user defined, unknown plan", {0x78, 0x02, 0x80, 0x37}, 0,
     [](transit_net_info& r) {
       r.id = 0x78; r.length = 2; r.octet3_ext = 1;
       set_text(r.network_type_text, "ユーザ定義", "User Defined");
       set_text(r.network_plan_text, "不定", "Unknown");
       r.network_id[0] = '7';
     }},
    {"international, X.121", {0x78, 0x01, 0xB3}, 0,
     [](transit_net_info& r) {
       r.id = 0x78; r.length = 1; r.octet3_ext = 1; r.network_type = 3; r.network_plan = 3;
       set_text(r.network_type_text, "国際網識別", "International network identification");
       set_text(r.network_plan_text, "データ網識別コード（勧告X.121）",
                "Data network identification code (Recommendation X.121)");
     }},
  });
}

// Octet 3 holds the length of the network identification, counting octet 3.1. The facility follows
// it, at byte 3 plus that length: byte 7 for length 4 and byte 3 for length 0. The element's own
// length does not limit these reads.
TEST(Q931Decoders, NetworkSpecificFacilities) {
  run_cases<nsf_info>(sub_xf_4521, {
    {"network identification of 4 octets", {0x20, 0x06, 0x04, 0xA1, 0x31, 0x32, 0x33, 0x05}, 0,
     [](nsf_info& r) {
       r.id = 0x20; r.length = 6; r.network_id_length = 4;
       r.octet3_1_ext = 1; r.network_type = 2; r.network_plan = 1;
       set_text(r.network_type_text, "国内網", "National Network");
       set_text(r.network_plan_text, "キャリア識別子コード", "Carrier identification code");
       // Identification length 4 includes octet 3.1, which leaves three characters.
       std::memcpy(r.network_id, "123", 3);
       r.facility = 5;
     }},
    {"no network identification", {0x20, 0x02, 0x00, 0x05}, 0,
     [](nsf_info& r) {
       // With identification length 0 there is no octet 3.1. Type and plan texts stay empty, and
       // the byte at 3 is already the facility.
       r.id = 0x20; r.length = 2;
       r.facility = 5;
     }},
    {"identification length beyond the element's", {0x20, 0x02, 0x03, 0x80, 0x31, 0x32, 0x87}, 0,
     [](nsf_info& r) {
       // The element length of 2 covers bytes 2 and 3, but the identification length of 3 takes
       // the decoder on to byte 6.
       r.id = 0x20; r.length = 2; r.network_id_length = 3; r.octet3_1_ext = 1;
       set_text(r.network_type_text, "ユーザー定義", "User Definition");
       set_text(r.network_plan_text, "未定義", "Undefined");
       std::memcpy(r.network_id, "12", 2);
       // The facility is a signed byte too: 0x87 is 135, and 135 - 256 is -121.
       r.facility = -121;
     }},
    {"negative identification length", {0x20, 0x02, 0x90, 0x05}, 0,
     [](nsf_info& r) {
       // A negative identification length counts as no identification: the facility is read from
       // byte 3 and the result is 0, unlike a negative element length in the decoders that copy.
       r.id = 0x20; r.length = 2; r.network_id_length = -112;
       r.facility = 5;
     }},
  });
}

// ---------------------------------------------------------------------------

void cause_head(cause_info& r, int length) {
  // Both extension flags start as 1. Rows with octet 3a clear octet3_ext again afterwards, because
  // there octet 3 has its top bit clear.
  r.id = 0x08;
  r.length = length;
  r.octet3_ext = 1;
  r.octet4_ext = 1;
}

// The class is the upper three bits of the seven-bit cause value. Classes 0 and 1 share this text:
// 4 >> 4 is 0 and 16 >> 4 is 1. The text of the value itself is left to the row.
void normal_event(cause_info& r, int value) {
  r.cause_class = value >> 4;
  r.cause_value = value;
  set_text(r.cause_class_text, "正常イベント", "Normal event");
}

// Octet 3a sits between octets 3 and 4 when octet 3 has its top bit clear, which moves the cause
// value by one byte. Coding standard, location, class and value are looked up independently, so
// one missing text leaves the others in place.
TEST(Q931Decoders, Cause) {
  run_cases<cause_info>(sub_xf_4512, {
    {"normal disconnection at the user", {0x08, 0x02, 0x80, 0x90}, 0,
     [](cause_info& r) {
       cause_head(r, 2);
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "ユーザ（Ｕ）", "User (U)");
       normal_event(r, 16);
       set_text(r.cause_value_text, "#16 正常切断", "#16 Normal disconnection");
     }},
    {"octet 3a with recommendation 4", {0x08, 0x03, 0x02, 0x84, 0x91}, 0,
     [](cause_info& r) {
       cause_head(r, 3);
       r.octet3_ext = 0; r.location = 2;
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "ローカルユーザ収容公衆網（自分側）（ＬＮ）",
                "Local user public network (local side) (LN)");
       // 0x84 is extension 1 and recommendation 4; the cause value is then the next byte, 0x91,
       // which gives 17.
       r.octet3a_ext = 1; r.recommendation = 4;
       set_text(r.recommendation_text, "ＴＴＣ標準 JT-X25", "TTC standard JT-X25");
       normal_event(r, 17);
       set_text(r.cause_value_text, "#17 着ユーザビジー", "#17 User busy");
     }},
    {"octet 3a with recommendation 0", {0x08, 0x03, 0x00, 0x80, 0x90}, 0,
     [](cause_info& r) {
       cause_head(r, 3);
       r.octet3_ext = 0;
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "ユーザ（Ｕ）", "User (U)");
       r.octet3a_ext = 1;
       // Recommendation 0 has a text, but it is expected just where octet 3a is present. In the
       // rows without that octet the number is also 0 and the text is empty.
       set_text(r.recommendation_text, "勧告 Q.931", "Recommendation Q.931");
       normal_event(r, 16);
       set_text(r.cause_value_text, "#16 正常切断", "#16 Normal disconnection");
     }},
    {"interworking network, cause 34 ends in a blank", {0x08, 0x02, 0x8A, 0xA2}, 0,
     [](cause_info& r) {
       cause_head(r, 2);
       r.location = 10;
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "インターワーキング先の網（Ｂ１）", "Interwaorking network (B1)");
       // 0xA2 without its top bit is 34, and 34 >> 4 is class 2.
       r.cause_class = 2; r.cause_value = 34;
       set_text(r.cause_class_text, "リソース使用不可", "Resource unavailable");
       set_text(r.cause_value_text, "#34 利用可回線/チャネルなし", "#34 No circuit/channel available ");
     }},
    {"location 6 has no text", {0x08, 0x02, 0x86, 0x90}, 0,
     [](cause_info& r) {
       cause_head(r, 2);
       // Location 6 has no text here but has one in the progress table, and location 10 is the
       // other way round. The two decoders need separate location tables.
       r.location = 6;
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       normal_event(r, 16);
       set_text(r.cause_value_text, "#16 正常切断", "#16 Normal disconnection");
     }},
    {"cause value 0 has no text", {0x08, 0x02, 0x80, 0x80}, 0,
     [](cause_info& r) {
       cause_head(r, 2);
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "ユーザ（Ｕ）", "User (U)");
       // The class text is there although the value has none: 0 falls into class 0.
       normal_event(r, 0);
     }},
    {"cause value 4 has no text", {0x08, 0x02, 0x80, 0x84}, 0,
     [](cause_info& r) {
       cause_head(r, 2);
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "ユーザ（Ｕ）", "User (U)");
       normal_event(r, 4);
     }},
    {"location specific coding standard, interworking class",
     {0x08, 0x02, 0xE0, 0xFF}, 0,
     [](cause_info& r) {
       cause_head(r, 2);
       r.coding_standard = 3;
       set_text(r.coding_standard_text, "オクテット３のビット４～１で示す生成源特有標準",
                "Location specific standard indicated by bits 4-1 of octet 3");
       set_text(r.location_text, "ユーザ（Ｕ）", "User (U)");
       // 0xFF without its top bit is 127, the largest cause value, and 127 >> 4 is class 7. Octet
       // 3 is 0xE0, coding standard 11 and location 0.
       r.cause_class = 7; r.cause_value = 127;
       set_text(r.cause_class_text, "インターワーキング", "Interworking");
       set_text(r.cause_value_text, "#127 その他のインターワーキングクラス",
                "#127 Interworking class, unspecified");
     }},
  });
}

// ---------------------------------------------------------------------------

void channel_octet3(channel_id_info& r, int length, int octet3_bits) {
  // Builds the expectation for octet 3 from its value without the top bit, which is set in all
  // rows. For example 0x69 is 1 1 0 1 0 01: interface identifier present, other interface,
  // exclusive, not the D-channel, selection 1.
  r.id = 0x18;
  r.length = length;
  r.octet3_ext = 1;
  r.interface_id_present = (octet3_bits >> 6) & 1;
  r.interface_type = (octet3_bits >> 5) & 1;
  r.exclusive = (octet3_bits >> 3) & 1;
  r.d_channel = (octet3_bits >> 2) & 1;
  // The selection text is left to the rows, because it depends on the interface type as well:
  // selection 1 is the B1 channel on a basic interface and a pointer to the following octets on
  // another one.
  r.channel_selection = octet3_bits & 3;
  if (r.interface_id_present)
    set_text(r.interface_id_present_text,
             "オクテット3.1から始まる１以上のオクテットで明確に識別されるインターフェース",
             "interface explicitly identified in one or more octets, beggining with octet 3.1");
  else
    set_text(r.interface_id_present_text, "暗黙のうちに識別されるネットワーク",
             "interface implicitly identified");
  if (r.interface_type)
    set_text(r.interface_type_text, "他のインターフェース", "other interface");
  else
    set_text(r.interface_type_text, "基本インターフェース", "basic interface");
  if (r.exclusive)
    set_text(r.exclusive_text, "指定チャネル変更不可",
             "exclusive, only the indicated channel is acceptable");
  else
    set_text(r.exclusive_text, "指定チャネルは変更可", "Indicated channel is preferred");
  if (r.d_channel)
    set_text(r.d_channel_text, "指定チャネルはＤチャネルである",
             "the channel identified is the D-channel");
  else
    set_text(r.d_channel_text, "指定チャネルはＤチャネルではない",
             "the channel identified is not the D-channel");
}

// Expectation for octet 3.2 with coding standard 0 and channel type 3: 0x83 for a channel number,
// 0x93 for a slot map, the two differing in bit 0x10. Octet 3.3 is not included, since a row may
// end before it.
void b_channel_units(channel_id_info& r, int number_map) {
  r.octet3_2_present = 1;
  r.octet3_2_ext = 1;
  r.number_map = number_map;
  r.channel_type = 3;
  set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
  if (number_map)
    set_text(r.number_map_text, "チャネルが次のオクテットにスロットマップで示される",
             "channel is indicated by the slot map in the following octet");
  else
    set_text(r.number_map_text, "チャネルが次のオクテットに番号で表示される",
             "channel is indicated by the number in the following octet");
  set_text(r.channel_type_text, "B チャネルユニット", "B-channel units");
}

// A basic interface needs no octets 3.2 and 3.3, whatever the length. For another interface they
// follow as far as the length reaches. An interface identifier adds octet 3.1 in front of them and
// shifts both by one byte.
TEST(Q931Decoders, ChannelIdentification) {
  run_cases<channel_id_info>(sub_xf_4513, {
    {"basic, exclusive B1", {0x18, 0x01, 0x89}, 0,
     [](channel_id_info& r) {
       channel_octet3(r, 1, 0x09);
       set_text(r.channel_selection_text, "B1 チャネル", "B1 channel");
     }},
    {"basic, preferred, any channel", {0x18, 0x01, 0x83}, 0,
     [](channel_id_info& r) {
       channel_octet3(r, 1, 0x03);
       set_text(r.channel_selection_text, "任意のチャネル", "any channel");
     }},
    {"D-channel, no channel", {0x18, 0x01, 0x8C}, 0,
     [](channel_id_info& r) {
       // 0x0C sets the exclusive and D-channel bits and leaves selection 0.
       channel_octet3(r, 1, 0x0C);
       set_text(r.channel_selection_text, "チャネルなし", "no channel");
     }},
    {"basic B2 with a long length stops after octet 3", {0x18, 0x03, 0x82}, 0,
     [](channel_id_info& r) {
       // Length 3 promises two more octets, but none are supplied. The interface type ends the
       // decoding here.
       channel_octet3(r, 3, 0x02);
       set_text(r.channel_selection_text, "B2 チャネル", "B2 channel");
     }},
    {"other interface, octets 3.2 and 3.3", {0x18, 0x03, 0xA9, 0x83, 0x81}, 0,
     [](channel_id_info& r) {
       channel_octet3(r, 3, 0x29);
       set_text(r.channel_selection_text, "次のオクテット以下で指定される",
                "as indicated in following octets");
       b_channel_units(r, 0);
       // 0x81 is kept whole as 129: the top bit is not split off and the value is not
       // sign-extended, unlike the identifier and the length.
       r.octet3_3_present = 1; r.channel_number = 129;
     }},
    {"interface identifier moves octets 3.2 and 3.3", {0x18, 0x04, 0xE9, 0x81, 0x83, 0x85}, 0,
     [](channel_id_info& r) {
       channel_octet3(r, 4, 0x69);
       set_text(r.channel_selection_text, "次のオクテット以下で指定される",
                "as indicated in following octets");
       // Octet 3.1 is 0x81, extension 1 and identifier 1. Octets 3.2 and 3.3 then come from bytes
       // 4 and 5, and 0x85 is channel number 133.
       r.octet3_1_ext = 1; r.interface_id = 1;
       b_channel_units(r, 0);
       r.octet3_3_present = 1; r.channel_number = 133;
     }},
    {"other interface with length 1", {0x18, 0x01, 0xA9}, 0,
     [](channel_id_info& r) {
       // Length 1 ends the element after octet 3, so octet3_2_present and the texts of octet 3.2
       // stay empty even though the selection refers to following octets.
       channel_octet3(r, 1, 0x29);
       set_text(r.channel_selection_text, "次のオクテット以下で指定される",
                "as indicated in following octets");
     }},
    {"slot map, length 2 stops before octet 3.3", {0x18, 0x02, 0xAA, 0x93}, 0,
     [](channel_id_info& r) {
       channel_octet3(r, 2, 0x2A);
       set_text(r.channel_selection_text, "予約済み", "reserved");
       // 0x93 has the map bit set. Length 2 covers octet 3.2 but not 3.3, so octet3_3_present
       // stays 0.
       b_channel_units(r, 1);
     }},
    {"interface identifier read beyond length 1", {0x18, 0x01, 0xC9, 0x02}, 0,
     [](channel_id_info& r) {
       channel_octet3(r, 1, 0x49);
       set_text(r.channel_selection_text, "B1 チャネル", "B1 channel");
       // Octet 3.1 is read because octet 3 announces it, although length 1 does not cover it. 0x02
       // has its top bit clear, so octet3_1_ext stays 0.
       r.interface_id = 2;
     }},
    {"H0 channel units, national standard", {0x18, 0x03, 0xA1, 0xC6, 0x01}, 0,
     [](channel_id_info& r) {
       channel_octet3(r, 3, 0x21);
       set_text(r.channel_selection_text, "次のオクテット以下で指定される",
                "as indicated in following octets");
       // 0xC6 is 1 10 0 0110: coding standard 2, number instead of map, channel type 6.
       // b_channel_units assumes 0 and 3 and cannot be used.
       r.octet3_2_present = 1; r.octet3_2_ext = 1; r.coding_standard = 2; r.channel_type = 6;
       set_text(r.coding_standard_text, "国内標準", "national standard");
       set_text(r.number_map_text, "チャネルが次のオクテットに番号で表示される",
                "channel is indicated by the number in the following octet");
       set_text(r.channel_type_text, "H0 チャネルユニット", "H0 channel units");
       r.octet3_3_present = 1; r.channel_number = 1;
     }},
  });
}

// The class is in the low bits of octet 3: 0x86 gives 6 and 0x87 gives 7. Value 0 is a class with
// a text of its own, so a missing text means an unlisted class such as 3.
TEST(Q931Decoders, RestartIndicator) {
  run_cases<restart_info>(sub_xf_4525, {
    {"indicated channel", {0x79, 0x01, 0x80}, 0,
     [](restart_info& r) {
       r.id = 0x79; r.length = 1; r.octet3_ext = 1;
       set_text(r.restart_class_text, "表示されたチャネル", "Indicated Channel");
     }},
    {"single interface", {0x79, 0x01, 0x86}, 0,
     [](restart_info& r) {
       r.id = 0x79; r.length = 1; r.octet3_ext = 1; r.restart_class = 6;
       set_text(r.restart_class_text, "１つのインターフェイス", "Single Interface");
     }},
    {"all interfaces", {0x79, 0x01, 0x87}, 0,
     [](restart_info& r) {
       r.id = 0x79; r.length = 1; r.octet3_ext = 1; r.restart_class = 7;
       set_text(r.restart_class_text, "全インターフェイス", "All interface");
     }},
    {"class 3 has no text", {0x79, 0x01, 0x83}, 0,
     [](restart_info& r) {
       r.id = 0x79; r.length = 1; r.octet3_ext = 1; r.restart_class = 3;
     }},
  });
}

// ---------------------------------------------------------------------------

TEST(Q931Decoders, CallState) {
  // This octet has no extension bit. The top two bits are the coding standard and the low six the
  // state: 0xD3 is 11 010011, so 3 and 19, and 0x4A is 01 001010, so 1 and 10.
  run_cases<call_state_info>(sub_xf_457, {
    {"active", {0x14, 0x01, 0x0A}, 0,
     [](call_state_info& r) {
       r.id = 0x14; r.length = 1; r.state = 10;
       itu_ttc(r.coding_standard_text);
       set_text(r.state_text, "（端末側状態）U10 - 通信中, （網側状態）N10 - 通信中",
                "(User State) U10 - Active, (Network State) N10 - Active");
     }},
    {"call abort", {0x14, 0x01, 0x16}, 0,
     [](call_state_info& r) {
       r.id = 0x14; r.length = 1; r.state = 22;
       itu_ttc(r.coding_standard_text);
       set_text(r.state_text, "（端末側状態）（予約済み), （網側状態）N122 - 呼破棄",
                "(User State) (reserved), (Network State) N22 - Call abort");
     }},
    {"coding standard 1 has no text", {0x14, 0x01, 0x4A}, 0,
     [](call_state_info& r) {
       // The state text depends on the state alone and is still expected when the coding standard
       // has none.
       r.id = 0x14; r.length = 1; r.coding_standard = 1; r.state = 10;
       set_text(r.state_text, "（端末側状態）U10 - 通信中, （網側状態）N10 - 通信中",
                "(User State) U10 - Active, (Network State) N10 - Active");
     }},
    {"state 2 has no text", {0x14, 0x01, 0x02}, 0,
     [](call_state_info& r) {
       r.id = 0x14; r.length = 1; r.state = 2;
       itu_ttc(r.coding_standard_text);
     }},
    {"coding standard 3, release request", {0x14, 0x01, 0xD3}, 0,
     [](call_state_info& r) {
       r.id = 0x14; r.length = 1; r.coding_standard = 3; r.state = 19;
       set_text(r.state_text, "（端末側状態）U19 - 解放要求, （網側状態）N19 - 解放要求",
                "(User State) U19 - Release request, (Network State) N19 - Release request");
     }},
  });
}

// Octet 3 has the cause layout of extension, coding standard and location, but the location texts
// come from a different table. Octet 4 is an extension bit and the description.
TEST(Q931Decoders, ProgressIndicator) {
  run_cases<progress_info>(sub_xf_4523, {
    {"in-band information", {0x1E, 0x02, 0x82, 0x88}, 0,
     [](progress_info& r) {
       r.id = 0x1E; r.length = 2; r.octet3_ext = 1; r.location = 2;
       r.octet4_ext = 1; r.description = 8;
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "ローカルユーザ収容公衆網（自分側）", "Public network serving the local user");
       set_text(r.description_text, "インバンド信号ないし、適当なパターンが利用可能",
                "In-band signal or appropriate pattern available");
     }},
    {"remote public network", {0x1E, 0x02, 0x84, 0x81}, 0,
     [](progress_info& r) {
       r.id = 0x1E; r.length = 2; r.octet3_ext = 1; r.location = 4;
       r.octet4_ext = 1; r.description = 1;
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.location_text, "リモートユーザ収容公衆網（相手側）", "Public network serving the remote user");
       set_text(r.description_text,
                "呼がISDNエンド・エンドでない。これ以降の経過情報は、インバンド信号となる",
                "Call is not ISDN end-end. Further call progress information may be available in-band");
     }},
    {"location 10 has no text", {0x1E, 0x02, 0x8A, 0x82}, 0,
     [](progress_info& r) {
       // Location 10 is named in the cause table but not here, so the location text stays empty.
       r.id = 0x1E; r.length = 2; r.octet3_ext = 1; r.location = 10;
       r.octet4_ext = 1; r.description = 2;
       set_text(r.coding_standard_text, "ITU-T勧告及びTTC標準", "ITU-T recommendation and TTC standard");
       set_text(r.description_text, "非ISDN着側アドレス", "Non-ISDN destination address");
     }},
    {"standard defined by location, beyond interworking", {0x1E, 0x02, 0xE6, 0x06}, 0,
     [](progress_info& r) {
       // 0xE6 is coding standard 11 and location 0110. Octet 4 is 0x06 with its top bit clear, so
       // octet4_ext stays 0; description 6 is stored without a text.
       r.id = 0x1E; r.length = 2; r.octet3_ext = 1; r.coding_standard = 3; r.location = 6;
       r.description = 6;
       set_text(r.coding_standard_text, "生成源で定義された標準", "Standard defined by location");
       set_text(r.location_text, "相互接続先の網", "Network beyond interworking point");
     }},
  });
}

TEST(Q931Decoders, NotificationIndicator) {
  run_cases<notification_info>(sub_xf_4522, {
    {"user suspended", {0x27, 0x01, 0x80}, 0,
     [](notification_info& r) {
       r.id = 0x27; r.length = 1; r.octet3_ext = 1;
       set_text(r.description_text, "ユーザ中断", "User Suspended");
     }},
    {"user resumed", {0x27, 0x01, 0x81}, 0,
     [](notification_info& r) {
       r.id = 0x27; r.length = 1; r.octet3_ext = 1; r.description = 1;
       set_text(r.description_text, "ユーザ再開", "User Resumed");
     }},
    {"bearer service change", {0x27, 0x01, 0x02}, 0,
     [](notification_info& r) {
       // The top bit of 0x02 is clear, yet no further octet is supplied or read; the bit is just
       // stored.
       r.id = 0x27; r.length = 1; r.description = 2;
       set_text(r.description_text, "ベアラサービス変更", "Bearer service change");
     }},
    {"description 3 has no text", {0x27, 0x01, 0x83}, 0,
     [](notification_info& r) {
       r.id = 0x27; r.length = 1; r.octet3_ext = 1; r.description = 3;
     }},
  });
}

// The whole octet is the value, with no extension bit split off. It is signed, so 0xFF becomes -1.
// The known values are not contiguous: 0x47 and 0x4F have texts while 0x48 between them has none.
TEST(Q931Decoders, Signal) {
  run_cases<signal_info>(sub_xf_4528, {
    {"ring back tone", {0x34, 0x01, 0x01}, 0,
     [](signal_info& r) {
       r.id = 0x34; r.length = 1; r.value = 1;
       set_text(r.value_text, "呼出音　オン", "Ring back tone on");
     }},
    {"tone off", {0x34, 0x01, 0x3F}, 0,
     [](signal_info& r) {
       r.id = 0x34; r.length = 1; r.value = 0x3F;
       set_text(r.value_text, "トーン　オフ", "Tone off");
     }},
    {"alerting off", {0x34, 0x01, 0x4F}, 0,
     [](signal_info& r) {
       r.id = 0x34; r.length = 1; r.value = 0x4F;
       set_text(r.value_text, "呼出　オフ", "Alerting off");
     }},
    {"pattern 7", {0x34, 0x01, 0x47}, 0,
     [](signal_info& r) {
       r.id = 0x34; r.length = 1; r.value = 0x47;
       set_text(r.value_text, "呼出　オン　パターン７", "Alerting on Pattern 7");
     }},
    {"0x48 has no text", {0x34, 0x01, 0x48}, 0,
     [](signal_info& r) { r.id = 0x34; r.length = 1; r.value = 0x48; }},
    {"0xFF is -1 with no text", {0x34, 0x01, 0xFF}, 0,
     [](signal_info& r) { r.id = 0x34; r.length = 1; r.value = -1; }},
  });
}

// This element is a single octet without a length, so the expectations have no length to set. 0xB0
// is 1 011 0000: top bit 1, code 3, level 0; the level is the low four bits, 15 in 0xBF.
TEST(Q931Decoders, CongestionLevel) {
  run_cases<congestion_info>(sub_xf_4514, {
    {"receiver ready", {0xB0}, 0,
     [](congestion_info& r) {
       r.bit8 = 1; r.code = 3;
       set_text(r.level_text, "RR（受信者受信可）", "RR (receiver ready)");
     }},
    {"receiver not ready", {0xBF}, 0,
     [](congestion_info& r) {
       r.bit8 = 1; r.code = 3; r.level = 15;
       set_text(r.level_text, "RNR（受信者受信不可）", "RNR (reveiver not ready)");
     }},
    {"level 5 has no text", {0xB5}, 0,
     [](congestion_info& r) { r.bit8 = 1; r.code = 3; r.level = 5; }},
  });
}

// ---------------------------------------------------------------------------

TEST(Q931Decoders, CallIdentity) {
  // The whole length is the copy count here, with no leading octet to subtract. Length 0 is
  // therefore an empty identity and a success, and the copy is refused only for a negative length.
  run_cases<call_identity_info>(sub_xf_456, {
    {"two bytes", {0x10, 0x02, 0x01, 0x02}, 0,
     [](call_identity_info& r) {
       r.id = 0x10; r.length = 2; r.identity[0] = 1; r.identity[1] = 2;
     }},
    {"empty", {0x10, 0x00}, 0,
     [](call_identity_info& r) { r.id = 0x10; }},
    {"length byte 0x90", {0x10, 0x90}, -1,
     [](call_identity_info& r) { r.id = 0x10; r.length = -112; }},
  });
}

TEST(Q931Decoders, Display) {
  run_cases<display_info>(sub_xf_4516, {
    {"HELLO", {0x28, 0x05, 0x48, 0x45, 0x4C, 0x4C, 0x4F}, 0,
     [](display_info& r) {
       // The five characters start right after the length. The terminator is not copied from the
       // element but expected as a zero behind them.
       r.id = 0x28; r.length = 5;
       std::memcpy(r.display, "HELLO", 5);
     }},
    {"length byte 0xFF", {0x28, 0xFF}, -1,
     [](display_info& r) { r.id = 0x28; r.length = -1; }},
  });
}

TEST(Q931Decoders, KeypadFacility) {
  // The bad length 0x80 is the most negative signed byte, -128. Nothing beyond the length octet is
  // supplied, so the decoder must refuse before it touches the contents.
  run_cases<keypad_info>(sub_xf_4518, {
    {"one key", {0x2C, 0x01, 0x23}, 0,
     [](keypad_info& r) { r.id = 0x2C; r.length = 1; r.keypad[0] = '#'; }},
    {"length byte 0x80", {0x2C, 0x80}, -1,
     [](keypad_info& r) { r.id = 0x2C; r.length = -128; }},
  });
}

TEST(Q931Decoders, DateTime) {
  // Six signed octets at fixed places, taken as plain binary numbers: 0x1E is minute 30, not 1E as
  // digits. No range check is expected on any of them.
  run_cases<date_time_info>(sub_xf_4515, {
    {"all six octets", {0x29, 0x06, 0x01, 0x03, 0x0F, 0x0A, 0x1E, 0x00}, 0,
     [](date_time_info& r) {
       r.id = 0x29; r.length = 6; r.year = 1; r.month = 3; r.day = 15;
       r.hour = 10; r.minute = 30; r.second = 0;
     }},
    {"length 5 takes the next byte as second, sign-extended",
     {0x29, 0x05, 0x63, 0x0C, 0x1F, 0x17, 0x3B, 0xC8}, 0,
     [](date_time_info& r) {
       // The length of 5 is stored but does not stop the second from being read at byte 7, so that
       // byte must exist. 0xC8 is 200, and 200 - 256 is -56.
       r.id = 0x29; r.length = 5; r.year = 99; r.month = 12; r.day = 31;
       r.hour = 23; r.minute = 59; r.second = -56;
     }},
  });
}

// The protocol is the whole signed octet after the length, so 0x80 becomes -128, and the
// information is the length minus 1 bytes behind it. The rows for protocols 6 and 0x80 carry zero
// octets, so their information looks the same as an empty one.
TEST(Q931Decoders, UserUser) {
  run_cases<user_user_info>(sub_xf_4530, {
    {"IA5 characters", {0x7E, 0x04, 0x04, 0x41, 0x42, 0x43}, 0,
     [](user_user_info& r) {
       r.id = 0x7E; r.length = 4; r.protocol = 4;
       set_text(r.protocol_text, "IA5キャラクタ", "IA5 Characters");
       std::memcpy(r.information, "ABC", 3);
     }},
    {"protocol 6 has no text", {0x7E, 0x03, 0x06, 0x00, 0x00}, 0,
     [](user_user_info& r) { r.id = 0x7E; r.length = 3; r.protocol = 6; }},
    {"protocol 0x80 is -128 with no text", {0x7E, 0x02, 0x80, 0x00}, 0,
     [](user_user_info& r) { r.id = 0x7E; r.length = 2; r.protocol = -128; }},
    {"national use, PBX interface", {0x7E, 0x02, 0x42, 0x55}, 0,
     [](user_user_info& r) {
       r.id = 0x7E; r.length = 2; r.protocol = 0x42;
       set_text(r.protocol_text,
                "国内利用　PBX間デジタルインターフェイス（共通チャネル形信号方式）",
                "National Use : digital interface among PBX");
       // Length 2 minus the protocol octet leaves this one byte. The protocol 0x42 keeps all its
       // bits and is looked up as 66.
       r.information[0] = 0x55;
     }},
    {"length 0 skips the copy, protocol still taken", {0x7E, 0x00, 0x08}, -1,
     [](user_user_info& r) {
       // The count 0 - 1 is refused, but only after the protocol and its text are stored. The byte
       // after the length is therefore read even for an empty element.
       r.id = 0x7E; r.protocol = 8;
       set_text(r.protocol_text, "TTC標準 JT-Q931 ユーザ・網呼制御メッセージ",
                "TTC standard JT-Q931 user-network call control message");
     }},
    {"length byte 0x90 skips the copy", {0x7E, 0x90, 0x00}, -1,
     [](user_user_info& r) {
       // Both the length and the count derived from it are negative. Protocol 0 has a text, so the
       // text alone shows that the protocol octet was decoded.
       r.id = 0x7E; r.length = -112;
       set_text(r.protocol_text, "ユーザ特有プロトコル", "User-specific protocol");
     }},
  });
}

}  // namespace
