// Tests of DecodeData: "+" and "%hh" decoding, the size limit, escapes cut
// short at the end of the text, and texts that end right at a guard page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guarded_page.h"
#include "urltok.h"

namespace {

struct DecodeCase {
  std::string src;
  int size;
  std::string stored;  // bytes before the terminator
};

// Runs DecodeData into a buffer of size + 1 bytes preset to 'Z' and checks
// what it stored, that the first size bytes after it were cleared, and that
// the last byte was touched only to hold the terminator.
void expect_decodes(const DecodeCase& c) {
  SCOPED_TRACE("src \"" + c.src + "\" size " + std::to_string(c.size));
  std::vector<char> dst(static_cast<size_t>(c.size) + 1, 'Z');
  EXPECT_EQ(DecodeData(c.src.c_str(), dst.data(), c.size), 0);
  EXPECT_EQ(std::string(dst.data(), c.stored.size()), c.stored);
  const size_t size = static_cast<size_t>(c.size);
  for (size_t i = c.stored.size(); i < size; ++i) EXPECT_EQ(dst[i], '\0') << "byte " << i;
  // The extra byte is written only when it is the terminator's place.
  EXPECT_EQ(dst[size], c.stored.size() == size ? '\0' : 'Z');
}

TEST(DecodeData, DecodesPlusAndPercentEscapes) {
  const DecodeCase cases[] = {
      {"a+b%41%2f", 10, "a bA/"},
      {"a+b%41%2F", 10, "a bA/"},
      {"%7e%7E", 10, "~~"},
      {"%00x", 10, std::string("\0x", 2)},     // an escaped NUL is stored like any byte
      {"%ff%FF%80", 10, "\xff\xff\x80"},
      {"a=b&c", 10, "a=b&c"},                  // "=" and "&" are plain characters
      {"%2B+", 10, "+ "},
      {"", 10, ""},
      {"%4g", 10, "P"},                        // 0x40 + d('g') = 0x40 + 0x10: not refused
  };
  for (const DecodeCase& c : cases) expect_decodes(c);
}

TEST(DecodeData, DigitsOutsideTheHexSetFollowTheFormula) {
  // d(c) = c - 0x30 below 'A', else (c without bit 0x20) - 0x37; byte = 16 d(h) + d(l) mod 256.
  const auto d = [](unsigned char c) { return c < 0x41 ? c - 0x30 : (c & ~0x20) - 0x37; };
  const std::string digits = "0123456789abcdefABCDEFgGzZ:/ ~";
  for (char h : digits) {
    for (char l : digits) {
      const std::string src = std::string("%") + h + l;
      char dst[4];
      ASSERT_EQ(DecodeData(src.c_str(), dst, 3), 0);
      const int want = (16 * d(static_cast<unsigned char>(h)) + d(static_cast<unsigned char>(l))) & 0xFF;
      EXPECT_EQ(static_cast<unsigned char>(dst[0]), want) << src;
      EXPECT_EQ(dst[1], '\0') << src;
    }
  }
  // Spot values worked out by hand.
  expect_decodes({"%g0", 10, std::string("\0", 1)});  // 16 * 0x10 = 0x100 -> 0x00
  expect_decodes({"%zz", 10, "S"});                    // 16 * 0x23 + 0x23 = 0x253 -> 0x53
  expect_decodes({"%a9", 10, "\xa9"});
}

TEST(DecodeData, StoresAtMostSizeBytes) {
  const DecodeCase cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"ab", 3, "ab"},
      {"abc", 0, ""},
      {"%41%42%43%44", 2, "AB"},
      {"++++", 1, " "},
      {"ab%4", 2, "ab"},
  };
  for (const DecodeCase& c : cases) expect_decodes(c);
}

TEST(DecodeData, PercentCutShortIsKeptAsItStands) {
  const DecodeCase cases[] = {
      {"%", 10, "%"},
      {"ab%", 10, "ab%"},
      {"ab%4", 10, "ab%4"},
      {"%%", 10, "%%"},
      {"%4", 1, "%"},
      {"%%41", 10, "T1"},                     // "%%4" is an escape: 16 * -11 + 4 = -172 -> 0x54
  };
  for (const DecodeCase& c : cases) expect_decodes(c);
}

TEST(DecodeData, NegativeSizeOrNullTouchesNothing) {
  char dst[4] = {'Z', 'Z', 'Z', 'Z'};
  EXPECT_EQ(DecodeData("abc", dst, -1), 0);
  EXPECT_EQ(std::string(dst, 4), "ZZZZ");
  EXPECT_EQ(DecodeData("abc", nullptr, 3), 0);
  EXPECT_EQ(DecodeData(nullptr, dst, 3), 0);  // an absent text decodes as an empty one
  EXPECT_EQ(std::string(dst, 4), std::string("\0\0\0Z", 4));
}

TEST(DecodeData, TextsEndingAtGuardPage) {
  GuardedPage src_page, dst_page;
  const DecodeCase cases[] = {
      {"a+b%41", 10, "a bA"},
      {"abc%", 10, "abc%"},
      {"abc%4", 10, "abc%4"},
      {"%", 1, "%"},
      {"%4", 0, ""},
      {"abcdef", 3, "abc"},
      {std::string(2000, '+') + "%", 4000, std::string(2000, ' ') + "%"},
      {std::string(1500, 'x') + "%41", 1500, std::string(1500, 'x')},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE("src length " + std::to_string(c.src.size()) + " size " + std::to_string(c.size));
    const char* src = src_page.place_text(c.src);
    // The output buffer is exactly size + 1 bytes, ending at the guard page.
    char* dst = dst_page.tail(static_cast<size_t>(c.size) + 1);
    EXPECT_EQ(DecodeData(src, dst, c.size), 0);
    EXPECT_EQ(std::string(dst), c.stored);
  }
}

}  // namespace
