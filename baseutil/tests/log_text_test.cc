// Outside text in log lines: control characters escaped, everything else
// copied unchanged.
#include <string>

#include <gtest/gtest.h>

#include "log_text.h"

namespace {

TEST(LogText, ControlCharactersAreEscaped) {
  struct Case {
    std::string text;
    std::string logged;
  } cases[] = {
      {"select 1", "select 1"},
      {"a\nb", "a\\nb"},
      {"C:\\dir\\n", "C:\\dir\\n"},  // a backslash stays as it is
      {"a\nb\r\n2026/01/01 00:00:00*(forged)", "a\\nb\\r\\n2026/01/01 00:00:00*(forged)"},
      {std::string("x\0y", 3), "x\\x00y"},
      {"\t\x1b[31m\x7f", "\\x09\\x1B[31m\\x7F"},
      {"caf\xc3\xa9 \x93\xfa", "caf\xc3\xa9 \x93\xfa"},  // bytes from 0x80 verbatim
  };
  for (const Case& c : cases) EXPECT_EQ(c.logged, baseutil::log_text(c.text)) << c.logged;
  EXPECT_EQ("", baseutil::log_text(nullptr));
  EXPECT_EQ("ab", baseutil::log_text("abc", 2));
}

}  // namespace
