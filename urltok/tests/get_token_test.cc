// Tests of GetToken: pair and name matching, values copied unchanged, long
// candidate names, and texts that end right at a guard page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guarded_page.h"
#include "urltok.h"

namespace {

struct TokenCase {
  const char* query;
  const char* name;
  int result;
  const char* value;
};

TEST(GetToken, FindsFirstMatchingPair) {
  const TokenCase cases[] = {
      {"a=1&b=2&c=3", "a", 0, "1"},
      {"a=1&b=2&c=3", "b", 0, "2"},
      {"a=1&b=2&c=3", "c", 0, "3"},             // value ends at the end of the query
      {"a=1&b=2&c=3", "d", -1, ""},
      {"a=1&b=x=y", "b", 0, "x=y"},             // "=" inside a value is kept
      {"a=&b=2", "a", 0, ""},                   // empty value
      {"a=1", "A", -1, ""},                     // names are case-sensitive
      {"a=1&a=2", "a", 0, "1"},                 // first match wins
      {"ab=1&b=2", "b", 0, "2"},                // no match on a name's tail
      {"a=1&b", "b", -1, ""},                   // a name without "=" at the end never matches
      {"b", "b", -1, ""},
      {"", "a", -1, ""},                        // empty query
      {"a=b=c&d=1", "a=b", 0, "c"},             // every "=" of a pair ends a candidate
      {"a=b=c&d=1", "a", 0, "b=c"},
      {"x&a=1", "a", 0, "1"},                   // "&" starts a new pair even without "="
      {"a=%41+b&c=2", "a", 0, "%41+b"},         // value copied still encoded
      {"=5&a=1", "", 0, "5"},                   // an empty name matches an empty candidate
      {"a=1&&b=2", "b", 0, "2"},
      {"a=1&b=2&", "b", 0, "2"},
      {"a=1&b=2", "b=2", -1, ""},
      {"k=v1&k2=v2", "k2", 0, "v2"},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(std::string("query \"") + c.query + "\" name \"" + c.name + "\"");
    std::vector<char> value(std::string(c.query).size() + 1, 'Z');
    EXPECT_EQ(GetToken(c.query, c.name, value.data()), c.result);
    EXPECT_STREQ(value.data(), c.value);
  }
}

TEST(GetToken, NullArgumentsGiveMinusOne) {
  char value[8] = "stale";
  EXPECT_EQ(GetToken(nullptr, "a", value), -1);
  EXPECT_STREQ(value, "");
  std::strcpy(value, "stale");
  EXPECT_EQ(GetToken("a=1", nullptr, value), -1);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(GetToken("a=1", "a", nullptr), -1);
}

TEST(GetToken, CandidateNamesLongerThan1023NeverMatch) {
  const std::string n1023(1023, 'n');
  const std::string n1024(1024, 'n');
  const std::string n5000(5000, 'n');
  const struct {
    std::string query, name;
    int result;
    std::string value;
  } cases[] = {
      {n1023 + "=v", n1023, 0, "v"},            // the longest name still compared
      {n1024 + "=v", n1024, -1, ""},            // one longer: refused
      {n1024 + "=v", n1023, -1, ""},            // not equal to its first 1023 characters
      {n5000 + "=v&b=2", n1023, -1, ""},
      {n5000 + "=v&b=2", "b", 0, "2"},          // later pairs are still found
      {n5000 + "=" + n5000 + "&" + n1023 + "=w", n1023, 0, "w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("query length " + std::to_string(c.query.size()) + " name length " +
                 std::to_string(c.name.size()));
    std::vector<char> value(c.query.size() + 1, 'Z');
    EXPECT_EQ(GetToken(c.query.c_str(), c.name.c_str(), value.data()), c.result);
    EXPECT_EQ(std::string(value.data()), c.value);
  }
}

TEST(GetToken, TextsEndingAtGuardPage) {
  GuardedPage query_page, name_page, value_page;
  const struct {
    std::string query, name;
    int result;
    std::string value;
  } cases[] = {
      {"a=1&b=2&c=3", "c", 0, "3"},
      {"a=1&b=2&c=", "c", 0, ""},
      {"a=1&b=2&c", "c", -1, ""},
      {"a=1&b=2&c=3", "zz", -1, ""},
      {"x=" + std::string(3000, 'v'), "x", 0, std::string(3000, 'v')},
      {std::string(3000, 'n') + "=v", std::string(3000, 'n'), -1, ""},
      {std::string(3000, 'n'), "n", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("query \"" + c.query.substr(0, 20) + "\"");
    const char* query = query_page.place_text(c.query);
    const char* name = name_page.place_text(c.name);
    // The value buffer holds exactly the expected value and its terminator.
    char* value = value_page.tail(c.value.size() + 1);
    EXPECT_EQ(GetToken(query, name, value), c.result);
    EXPECT_EQ(std::string(value), c.value);
  }
}

}  // namespace
