// Message type and element name lookups: names, clause codes, the -1 cases
// and name buffers of exactly the documented sizes.
#include <cstring>
#include <memory>
#include <string>

#include "record_check.h"

namespace {

using q931test::hex_of;

// One expected lookup result. `clause` is the return value, where 0 still means the code was found
// and its name written; an unknown code gives -1 instead.
struct NameCase {
  int code;
  const char* en;
  int clause;
};

// Japanese names are only checked for being non-empty here; the exact bytes of a few are checked
// in JapaneseNamesAreCodePage932.
TEST(Q931Lookup, MessageTypesGiveEnglishNameAndClause) {
  const NameCase cases[] = {
      {0x01, "ALERTING", 311},          {0x02, "CALL PROCEEDING", 312},
      {0x07, "CONNECT", 313},           {0x0F, "CONNECT ACKNOWLEDGE", 314},
      {0x03, "PROGRESS", 318},          {0x05, "SETUP", 3114},
      {0x0D, "SETUP ACKNOWLEDGE", 3115}, {0x26, "RESUME", 3111},
      {0x2E, "RESUME ACKNOWLEDGE", 3112}, {0x22, "RESUME REJECT", 3113},
      {0x25, "SUSPEND", 3118},          {0x2D, "SUSPEND ACKNOWLEDGE", 3119},
      {0x21, "SUSPEND REJECT", 3120},   {0x20, "USER INFORMATION", 0},
      {0x45, "DISCONNECT", 315},        {0x4D, "RELEASE", 319},
      {0x5A, "RELEASE COMPLETE", 3110}, {0x46, "RESTART", 0},
      {0x4E, "RESTART ACKNOWLEDGE", 0}, {0x60, "SEGMENT", 0},
      {0x79, "CONGESTION CONTROL", 0},  {0x7B, "INFORMATION", 316},
      {0x6E, "NOTIFY", 317},            {0x7D, "STATUS", 3116},
      {0x75, "STATUS ENQUIRY", 3117},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.en);
    char ja[32], en[32];
    // The fill leaves no NUL in either buffer, so a name written without its terminator would run
    // on into the x's and fail the comparison.
    std::memset(ja, 'x', sizeof ja);
    std::memset(en, 'x', sizeof en);
    EXPECT_EQ(c.clause, sub_msg_type(c.code, ja, en));
    EXPECT_STREQ(c.en, en);
    EXPECT_GT(std::strlen(ja), 0u);
  }
}

TEST(Q931Lookup, ElementsGiveEnglishNameAndClause) {
  const NameCase cases[] = {
      {0x00, "Segmented Message", 0},
      {0x04, "Bearer capability", 455},
      {0x08, "Cause", 4512},
      {0x10, "Call identify", 456},
      {0x14, "Call state", 457},
      {0x18, "Channel identification", 4513},
      {0x1E, "Progress indicator", 4523},
      {0x20, "Network specific facilities", 4521},
      {0x27, "Notification indicator", 4522},
      {0x28, "Display", 4516},
      {0x29, "Date/Time", 4515},
      {0x2C, "Keypad facility", 4518},
      {0x34, "Signal", 4528},
      {0x6C, "Calling party number", 4510},
      {0x6D, "Calling party subaddress", 4511},
      {0x70, "Called party number", 458},
      {0x71, "Called party subaddress", 459},
      {0x78, "Transmit network selection", 4529},
      {0x79, "Restart indicator", 4525},
      {0x7C, "Low layer compatibility", 4519},
      {0xA0, "more data", 0},
      {0x7D, "High layer compatibility", 4517},
      {0x7E, "User - user", 4530},
      {0x01, "Advise of charge", 0},
      {0x03, "Blocking channel identification", 0},
      {0x06, "General notification", 0},
      {0x74, "Redirecting number", 0},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.en);
    // 32 bytes is an exact fit for the longest English element name: "Blocking channel
    // identification" has 31 characters plus the NUL.
    char ja[32], en[32];
    std::memset(ja, 'x', sizeof ja);
    std::memset(en, 'x', sizeof en);
    EXPECT_EQ(c.clause, sub_info_elem(c.code, ja, en));
    EXPECT_STREQ(c.en, en);
    EXPECT_GT(std::strlen(ja), 0u);
  }
}

// Names are compared as hex digits, two per byte, so the expected values stay plain ASCII whatever
// encoding this source is read in.
TEST(Q931Lookup, JapaneseNamesAreCodePage932) {
  char ja[32], en[32];
  // ASSERT rather than EXPECT: the buffers start uninitialized, so after a failed lookup hex_of
  // would walk bytes that may hold no NUL.
  ASSERT_EQ(3114, sub_msg_type(0x05, ja, en));
  EXPECT_EQ("8CC490DD92E8", hex_of(ja));  // 呼設定
  ASSERT_EQ(0, sub_msg_type(0x79, ja, en));
  EXPECT_EQ("E774E77390A78CE4", hex_of(ja));  // 輻輳制御
  ASSERT_EQ(0, sub_info_elem(0x00, ja, en));
  EXPECT_EQ("95AA8A8483818362835A815B8357", hex_of(ja));  // 分割メッセージ
  ASSERT_EQ(0, sub_info_elem(0xA0, ja, en));
  EXPECT_EQ("838283418366815B835E", hex_of(ja));  // モアデータ
  ASSERT_EQ(4516, sub_info_elem(0x28, ja, en));
  // 0x5C is also the ASCII backslash, so a name table or copy that took it for an escape would
  // lose or change this byte.
  EXPECT_EQ("955C8EA6", hex_of(ja));  // 表示: second byte 0x5C kept as is
}

TEST(Q931Lookup, UnknownCodesReturnMinusOneAndLeaveBuffersAlone) {
  struct Miss {
    int (*lookup)(int, char*, char*);
    int code;
  };
  // Several codes match a known one once cut to 8 bits: 0x105 becomes 0x05 (SETUP), 0x104 becomes
  // 0x04 (Bearer capability) and -96 becomes 0xA0 (more data). The lookups must therefore compare
  // the whole int. 0x7F and 0xA1 sit just past known element codes.
  const Miss misses[] = {
      {sub_msg_type, 0x62},  {sub_msg_type, -1},     {sub_msg_type, 0x105},
      {sub_info_elem, 0xA1}, {sub_info_elem, 0x7F},  {sub_info_elem, -96},
      {sub_info_elem, 0x104},
  };
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.code);
    char ja[32], en[32];
    std::memset(ja, 'x', sizeof ja);
    // A different fill from `ja` makes a copy from one buffer to the other visible.
    std::memset(en, 'y', sizeof en);
    EXPECT_EQ(-1, m.lookup(m.code, ja, en));
    // All 32 bytes are compared by explicit length, since there is no NUL; even writing an empty
    // string would change the first byte.
    EXPECT_EQ(std::string(32, 'x'), std::string(ja, sizeof ja));
    EXPECT_EQ(std::string(32, 'y'), std::string(en, sizeof en));
  }
}

// The longest names fill buffers of exactly the documented sizes; the
// buffers are heap blocks so that any write past them is caught.
TEST(Q931Lookup, LongestNamesFitTheDocumentedBufferSizes) {
  // Sizes include the NUL: 12 + 1 for Japanese and 19 + 1 for English. The two longest message
  // names belong to different codes, hence two lookups into the same buffers.
  auto ja = std::make_unique<char[]>(13);
  auto en = std::make_unique<char[]>(20);
  EXPECT_EQ(0, sub_msg_type(0x20, ja.get(), en.get()));
  EXPECT_EQ(12u, std::strlen(ja.get()));
  EXPECT_EQ(314, sub_msg_type(0x0F, ja.get(), en.get()));
  EXPECT_STREQ("CONNECT ACKNOWLEDGE", en.get());

  // Element names need more room, 24 + 1 and 31 + 1 bytes, and code 0x03 fills both buffers in one
  // call.
  auto eja = std::make_unique<char[]>(25);
  auto een = std::make_unique<char[]>(32);
  EXPECT_EQ(0, sub_info_elem(0x03, eja.get(), een.get()));
  EXPECT_EQ(24u, std::strlen(eja.get()));
  EXPECT_STREQ("Blocking channel identification", een.get());
}

}  // namespace
