// The NUM and TEXT value cases that every data source must bring through
// the bridge unchanged, shared by the SQLite and PostgreSQL tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"

namespace gatesrv_test {

// The NUM values of the integrity table: each with the text the bridge
// sends, and the text of the 16-bit reading that gsv_num16=1 restores.
struct NumCase {
  const char* stored;  // SQL literal
  const char* full;
  const char* num16;
};
inline constexpr NumCase kNumCases[] = {
    {"0", "0", "0"},
    {"1", "1", "1"},
    {"32767", "32767", "32767"},
    {"32768", "32768", "32768"},
    {"65535", "65535", "65535"},
    {"65536", "65536", "0"},
    {"100000", "100000", "34464"},
    {"2147483647", "2147483647", "65535"},
    {"-2147483648", "-2147483648", "0"},
    {"9223372036854775807", "9223372036854775807", "65535"},
    {"-9223372036854775808", "-9223372036854775808", "0"},
    {"-1", "-1", "65535"},
    {"-5", "-5", "65531"},
    {"NULL", "0", "0"},
};

// Sends `select` (a request whose rows are the NUM cases in table order)
// with the full reading, with gsv_num16=1 and with gsv_num16=0 again, and
// checks the replies.
inline void check_num_cases(Bridge& bridge, const std::string& select) {
  std::vector<std::string> full;
  std::vector<std::string> num16;
  for (const NumCase& c : kNumCases) {
    full.push_back(std::string("OK:") + c.full);
    num16.push_back(std::string("OK:") + c.num16);
  }
  full.push_back("OK;");
  num16.push_back("OK;");
  EXPECT_EQ(full, bridge.request(select).frames);
  bridge.set("gsv_num16", "1");
  EXPECT_EQ(num16, bridge.request(select).frames);
  bridge.set("gsv_num16", "0");
  EXPECT_EQ(full, bridge.request(select).frames);
}

// Text lengths that arrive whole (the last one fills the row: "OK:" and
// 8188 characters make 8191), and the shortest that passes the row limit.
inline constexpr int kWholeTextLengths[] = {1023, 1024, 5000, 8186, 8188};
inline constexpr int kTooLongText = 8189;

// A text of `length` characters, "abab...".
inline std::string ab_text(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += i % 2 == 0 ? 'a' : 'b';
  return text;
}

}  // namespace gatesrv_test
