// Bit fields of an octet: values and binary texts.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "baseutil.h"

namespace {

TEST(BitField, LoadTable) {
  struct Case {
    unsigned char octet;
    int top, width, expected;
  };
  // 0xA5 is 10100101 in binary: top 7 with width 3 selects bits 7 to 5, 010, hence 2. Width 0
  // yields 0.
  const Case cases[] = {
      {0xA5, 8, 1, 1}, {0xA5, 7, 2, 1}, {0xA5, 5, 5, 5}, {0xA5, 4, 4, 5}, {0xA5, 8, 8, 165},
      {0xA5, 7, 3, 2}, {0xA5, 3, 0, 0}, {0xFF, 1, 1, 1}, {0x60, 7, 2, 3}, {0x80, 7, 7, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sub_bitload(&c.octet, c.top, c.width), c.expected)
        << std::hex << int(c.octet) << " top " << c.top << " width " << c.width;
  }
}

TEST(BitField, DumpTable) {
  struct Case {
    unsigned char octet;
    int top, width;
    const char* expected;
  };
  const Case cases[] = {
      {0xA5, 7, 3, "010"}, {0xA5, 8, 8, "10100101"}, {0xA5, 5, 0, ""}, {0x01, 1, 1, "1"},
      {0x0E, 4, 4, "1110"},
  };
  for (const Case& c : cases) {
    char out[16];
    // The fill makes a stray write visible: for width 3 the digits and the NUL take out[0] to
    // out[3], so out[4] must still be 'z'.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(sub_bit_dmp(&c.octet, c.top, c.width, out), 0);
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(out[std::strlen(c.expected) + 1], 'z');  // nothing past width + 1
  }
}

TEST(BitField, ReadsOnlyTheOneOctet) {
  long page = sysconf(_SC_PAGESIZE);
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  unsigned char* base = static_cast<unsigned char*>(mem);
  // With the second page unreadable and the octet in the last byte of the first, reading even one
  // byte further faults and ends the test process.
  ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
  unsigned char* last = base + page - 1;
  *last = 0xA5;
  char out[9];
  EXPECT_EQ(sub_bitload(last, 8, 8), 165);
  EXPECT_EQ(sub_bit_dmp(last, 8, 8, out), 0);
  EXPECT_STREQ(out, "10100101");
  munmap(mem, 2 * page);
}

// The sign tells which record is greater, the magnitude is the one-based position of the first
// field that differs.
TEST(TimeCompare, Table) {
  struct Case {
    int a[6];
    int b[6];
    int expected;
  };
  // In the first row year and month tie and day 13 beats 12, giving 3 although the hour is
  // smaller. In the last, -5 exceeds -6, giving 1 whatever follows.
  const Case cases[] = {
      {{2001, 4, 13, 10, 0, 0}, {2001, 4, 12, 23, 59, 59}, 3},
      {{2001, 4, 12, 23, 59, 59}, {2001, 4, 13, 10, 0, 0}, -3},
      {{2001, 4, 13, 10, 0, 0}, {2001, 4, 13, 10, 0, 0}, 0},
      {{2001, 4, 13, 10, 0, 1}, {2001, 4, 13, 10, 0, 0}, 6},
      {{2001, 4, 13, 10, 0, 0}, {2001, 4, 13, 10, 0, 1}, -6},
      {{2000, 12, 31, 23, 59, 59}, {2001, 1, 1, 0, 0, 0}, -1},
      {{-5, 0, 0, 0, 0, 0}, {-6, 9, 9, 9, 9, 9}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(sub_timecmp(c.a, c.b), c.expected);
}

}  // namespace
