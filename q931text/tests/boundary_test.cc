// Decoder limits: the Japanese texts as code page 932 bytes, the longest
// copies a length byte allows (element and record in exact-size heap blocks,
// so a read or write past either is caught under the address sanitizer),
// null pointers, and the header's use from C.
#include <vector>

#include "record_check.h"

extern "C" int q931_c_record_bytes(void);

namespace {

using q931test::Bytes;
using q931test::dirty_record;
using q931test::hex_of;

TEST(Q931Texts, JapaneseTextsAreCodePage932Bytes) {
  auto sig = dirty_record<signal_info>();
  ASSERT_EQ(0, sub_xf_4528(Bytes{0x34, 0x01, 0x00}.get(), sig.get()));
  // ダイヤルトーン　オン: the ideographic space is 81 40.
  EXPECT_EQ("835F83438384838B8367815B8393814083498393", hex_of(sig->value_text.ja));
  EXPECT_STREQ("Dial tone on", sig->value_text.en);

  auto bearer = dirty_record<bearer_cap_info>();
  ASSERT_EQ(0, sub_xf_455(Bytes{0x04, 0x03, 0x88, 0x90, 0xA2}.get(), bearer.get()));
  // ＩＴＵ－Ｔ勧告及びＴＴＣ標準 (full-width letters and minus sign)
  EXPECT_EQ("826882738274817C82738AA98D908B7982D182738273826295578F80",
            hex_of(bearer->coding_standard_text.ja));
  // ＴＴＣ標準 JT-G711 μ－Law 音声
  EXPECT_EQ("82738273826295578F80204A542D473731312083CA817C4C61772089B990BA",
            hex_of(bearer->layer1_protocol_text.ja));

  auto cause = dirty_record<cause_info>();
  ASSERT_EQ(0, sub_xf_4512(Bytes{0x08, 0x02, 0xE0, 0x91}.get(), cause.get()));
  // オクテット３のビット４～１で示す生成源特有標準 (the wave dash is 81 60)
  EXPECT_EQ("8349834E836583628367825282CC83728362836782538160825082C58EA682B790B690AC8CB993C1974C95578F80",
            hex_of(cause->coding_standard_text.ja));
  EXPECT_EQ("2331372092858386815B835583728357815B", hex_of(cause->cause_value_text.ja));

  auto hlc = dirty_record<hlc_info>();
  ASSERT_EQ(0, sub_xf_4517(Bytes{0x7D, 0x02, 0x91, 0x81}.get(), hlc.get()));
  // 最初の高位レイヤ特性識別（ｵｸﾃｯﾄ４）を使用: half-width katakana are single bytes
  EXPECT_EQ("8DC58F8982CC8D8288CA838C8343838493C190AB8EAF95CA8169B5B8C3AFC48253816A82F08E679770",
            hex_of(hlc->interpretation_text.ja));

  auto uu = dirty_record<user_user_info>();
  ASSERT_EQ(0, sub_xf_4530(Bytes{0x7E, 0x01, 0x41}.get(), uu.get()));
  EXPECT_EQ("8D9193E09798977081408AA98D90582E3230382F3230392841534E2E31816A",
            hex_of(uu->protocol_text.ja));

  auto state = dirty_record<call_state_info>();
  ASSERT_EQ(0, sub_xf_457(Bytes{0x14, 0x01, 0x16}.get(), state.get()));
  EXPECT_EQ("8169925B969691A48FF391D4816A8169975C96F18DCF82DD292C20816996D491A48FF391D4816A"
            "4E313232202D208CC4946A8AFC",
            hex_of(state->state_text.ja));
}

// The longest texts of the library fit their halves with a terminator.
TEST(Q931Texts, LongestTextsFitTheirHalves) {
  auto hlc = dirty_record<hlc_info>();
  ASSERT_EQ(0, sub_xf_4517(Bytes{0x7D, 0x02, 0x91, 0xB3}.get(), hlc.get()));
  EXPECT_STREQ(
      "International Videotex, which interworks by way of Gateways or Interworking units "
      "(Standard JT-X400 series)",
      hlc->characteristics_text.en);
  EXPECT_EQ(107u, std::strlen(hlc->characteristics_text.en));
  EXPECT_LT(std::strlen(hlc->characteristics_text.ja), 128u);
  EXPECT_GT(std::strlen(hlc->characteristics_text.ja), 90u);
}

std::vector<int> element_of(int id, int length, int fill_from, int count) {
  std::vector<int> v = {id, length};
  for (int i = 0; i < count; ++i) v.push_back(fill_from + i % 64);  // never zero
  return v;
}

// Length 0x7F: the largest copy into each area keeps its terminator.
TEST(Q931Copies, LongestCopiesKeepTheTerminator) {
  {
    Bytes e(element_of(0x10, 0x7F, 1, 127));
    auto r = dirty_record<call_identity_info>();
    EXPECT_EQ(0, sub_xf_456(e.get(), r.get()));
    EXPECT_EQ(0, std::memcmp(r->identity, e.get() + 2, 127));
    for (std::size_t i = 127; i < sizeof r->identity; ++i) ASSERT_EQ(0, r->identity[i]) << i;
  }
  {
    Bytes e(element_of(0x2C, 0x7F, 0x20, 127));
    auto r = dirty_record<keypad_info>();
    EXPECT_EQ(0, sub_xf_4518(e.get(), r.get()));
    EXPECT_EQ(127u, std::strlen(r->keypad));
  }
  {
    Bytes e(element_of(0x28, 0x7F, 0x20, 127));
    auto r = dirty_record<display_info>();
    EXPECT_EQ(0, sub_xf_4516(e.get(), r.get()));
    EXPECT_EQ(127u, std::strlen(r->display));
  }
  {
    std::vector<int> v = element_of(0x70, 0x7F, 0x31, 127);
    v[2] = 0x81;
    Bytes e(v);
    auto r = dirty_record<called_number_info>();
    EXPECT_EQ(0, sub_xf_458(e.get(), r.get()));
    EXPECT_EQ(126u, std::strlen(r->digits));
    EXPECT_EQ(0, r->digits[127]);
  }
  {
    std::vector<int> v = element_of(0x6C, 0x7F, 0x31, 127);
    v[2] = 0x21;
    Bytes e(v);
    auto r = dirty_record<calling_number_info>();
    EXPECT_EQ(0, sub_xf_4510(e.get(), r.get()));
    EXPECT_EQ(125u, std::strlen(r->digits));
  }
  {
    Bytes e(element_of(0x7E, 0x7F, 0x31, 127));
    auto r = dirty_record<user_user_info>();
    EXPECT_EQ(0, sub_xf_4530(e.get(), r.get()));
    EXPECT_EQ(126u, std::strlen(reinterpret_cast<const char*>(r->information)));
  }
  {
    // Network identification length 127: octets 3.1 to 3.127 and the
    // facility at byte 130, far beyond the element's own length of 2.
    std::vector<int> v = {0x20, 0x02, 0x7F, 0xA1};
    for (int i = 0; i < 126; ++i) v.push_back(0x30 + i % 10);
    v.push_back(0x05);
    Bytes e(v);
    ASSERT_EQ(131u, e.size());
    auto r = dirty_record<nsf_info>();
    EXPECT_EQ(0, sub_xf_4521(e.get(), r.get()));
    EXPECT_EQ(127, r->network_id_length);
    EXPECT_EQ(126u, std::strlen(r->network_id));
    EXPECT_EQ(5, r->facility);
  }
}

// Sign-extended identifier and length in every record that stores them.
TEST(Q931Copies, WholeOctetsAreSignExtended) {
  auto r = dirty_record<restart_info>();
  ASSERT_EQ(0, sub_xf_4525(Bytes{0xF9, 0x90, 0x80}.get(), r.get()));
  EXPECT_EQ(-7, r->id);
  EXPECT_EQ(-112, r->length);
  auto c = dirty_record<cause_info>();
  ASSERT_EQ(0, sub_xf_4512(Bytes{0x08, 0x90, 0x80, 0x90}.get(), c.get()));
  EXPECT_EQ(-112, c->length);
}

TEST(Q931Copies, NullPointersAreRefused) {
  unsigned char element[16] = {0x04, 0x02, 0x88, 0x90};
  bearer_cap_info bearer;
  EXPECT_EQ(-1, sub_xf_455(nullptr, &bearer));
  EXPECT_EQ(-1, sub_xf_455(element, nullptr));
  EXPECT_EQ(-1, sub_xf_4514(nullptr, nullptr));
  EXPECT_EQ(-1, sub_xf_459(element, nullptr));
  EXPECT_EQ(-1, sub_xf_4530(nullptr, nullptr));
}

TEST(Q931Layout, HeaderCompilesAsC) {
  EXPECT_EQ(static_cast<int>(sizeof(bearer_cap_info) + sizeof(llc_info) + sizeof(nsf_info) +
                             offsetof(channel_id_info, channel_number)),
            q931_c_record_bytes());
}

}  // namespace
