// The text parsers and converters of the bridge: request texts, data-source
// definitions, client allow-lists and NUM column texts.
#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_access.h"
#include "datasource_definition.h"
#include "number_text.h"
#include "request_parser.h"

namespace {

TEST(GatesrvParser, RequestFields) {
  struct Case {
    const char* text;
    const char* command;
    const char* types;
    const char* group;
    const char* sql;
  } cases[] = {
      {"SELECT,01,0,select id,name from member", "SELECT", "01", "0", "select id,name from member"},
      {"SELECT 01 0 select id, name", "SELECT", "01", "0", "select id, name"},
      {"WRITE,,1,insert into t values (1)", "WRITE", "", "1", "insert into t values (1)"},
      // White space after a comma ends the next field at once.
      {"SELECT, 01, 0, select x", "SELECT", "", "01", " 0, select x"},
      {"  \tSELECT ,01 ,2 ,x", "SELECT", "01", "2", "x"},
      {"SELECT,01,0,", "SELECT", "01", "0", ""},
      {"A,B,C,D,E,F", "A", "B", "C", "D,E,F"},
  };
  for (const Case& c : cases) {
    gatesrv::ParsedRequest parsed;
    ASSERT_TRUE(gatesrv::parse_request(c.text, &parsed)) << c.text;
    EXPECT_EQ(c.command, parsed.command) << c.text;
    EXPECT_EQ(c.types, parsed.types) << c.text;
    EXPECT_EQ(c.group, parsed.group) << c.text;
    EXPECT_EQ(c.sql, parsed.sql) << c.text;
  }
}

TEST(GatesrvParser, BrokenRequests) {
  for (const char* text : {"", "   ", "SELECT", "SELECT,", "SELECT,01", "SELECT,01,", "SELECT,01,0",
                           "SELECT,01,0   ", "SELECT 01 0"}) {
    gatesrv::ParsedRequest parsed;
    EXPECT_FALSE(gatesrv::parse_request(text, &parsed)) << '"' << text << '"';
  }
}

TEST(GatesrvParser, DataSourceDefinitions) {
  struct Case {
    const char* text;
    const char* dsn;
    const char* user;
    const char* password;
    int connections;
  } cases[] = {
      {"dsn,usr,pas,2", "dsn", "usr", "pas", 2},
      {"  dsn ,usr ,pas ,2", "dsn", "usr", "pas", 2},
      // A space after a comma leaves the user empty; the separator skip then
      // eats the user's first character.
      {"dsn, usr, pas, 2", "dsn", "", "sr", 0},
      {"dsn,,,3", "dsn", "", "", 3},
      {"dsn,usr,pas,4,5", "dsn", "usr", "pas", 4},
      {"dsn,usr,pas,x", "dsn", "usr", "pas", 0},
  };
  for (const Case& c : cases) {
    gatesrv::DataSourceDefinition parsed;
    ASSERT_TRUE(gatesrv::parse_datasource_definition(c.text, &parsed)) << c.text;
    EXPECT_EQ(c.dsn, parsed.data_source) << c.text;
    EXPECT_EQ(c.user, parsed.user) << c.text;
    EXPECT_EQ(c.password, parsed.password) << c.text;
    EXPECT_EQ(c.connections, parsed.connections) << c.text;
  }
  for (const char* text : {"", "  ", "dsn", "dsn,usr", "dsn,usr,pas", "dsn,usr,pas   ", "dsn,usr,"}) {
    gatesrv::DataSourceDefinition parsed;
    EXPECT_FALSE(gatesrv::parse_datasource_definition(text, &parsed)) << '"' << text << '"';
  }
}

TEST(GatesrvParser, ClientAllowLists) {
  struct Case {
    const char* text;
    std::vector<const char*> admitted;
    std::vector<const char*> refused;
    std::vector<std::string> bad;
  } cases[] = {
      {"10.0.0.0/8", {"10.0.0.0", "10.255.1.2"}, {"11.0.0.1", "9.255.255.255"}, {}},
      {"192.168.1.7", {"192.168.1.7"}, {"192.168.1.6", "192.168.1.8"}, {}},
      {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255"}, {}, {}},
      {" 10.0.0.0/8 ,172.16.0.0/12,, ", {"172.31.0.1", "10.0.0.1"}, {"172.32.0.1"}, {}},
      // Host bits beyond the prefix are dropped.
      {"10.1.2.3/8", {"10.9.9.9"}, {"11.1.2.3"}, {}},
      {"127.0.0.1/33,10.0.0/8,10.0.0.0/,1.2.3.4/-1,1.2.3.4/08x,256.1.1.1,host,127.0.0.2",
       {"127.0.0.2"},
       {"127.0.0.1", "10.0.0.1", "1.2.3.4"},
       {"127.0.0.1/33", "10.0.0/8", "10.0.0.0/", "1.2.3.4/-1", "1.2.3.4/08x", "256.1.1.1", "host"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> bad;
    std::vector<gatesrv::ClientNetwork> networks = gatesrv::parse_allow_list(c.text, &bad);
    EXPECT_EQ(c.bad, bad) << c.text;
    auto admits = [&](const char* dotted) {
      in_addr address{};
      if (::inet_pton(AF_INET, dotted, &address) != 1) return false;
      return gatesrv::network_admits(networks, ntohl(address.s_addr));
    };
    for (const char* peer : c.admitted) EXPECT_TRUE(admits(peer)) << c.text << " " << peer;
    for (const char* peer : c.refused) EXPECT_FALSE(admits(peer)) << c.text << " " << peer;
  }
}

}  // namespace

namespace {

// A NUM value arrives as the driver's text of the column; these texts are
// the ones the SQLite and PostgreSQL drivers give for integers, decimals,
// reals and texts in a NUM column.
TEST(GatesrvNumberText, FullSignedValueOrRefusal) {
  struct Case {
    const char* text;
    bool fits;
    std::int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"32767", true, 32767},
      {"65536", true, 65536},
      {"-1", true, -1},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"99999999999999999999", false, 0},
      {"000000000000000000000000000042", true, 42},
      // Fractions are cut toward zero, also beyond double precision.
      {"3.7", true, 3},
      {"-3.7", true, -3},
      {"-0.5", true, 0},
      {"9223372036854775807.9", true, INT64_MAX},
      {"9223372036854775808.0", false, 0},
      // Exponents (SQLite and PostgreSQL reals).
      {"1.0e+20", false, 0},
      {"1e+20", false, 0},
      {"1.5e3", true, 1500},
      {"-2E2", true, -200},
      {"1e300", false, 0},
      // Texts read as the drivers read them: the leading number, else 0.
      {"  12", true, 12},
      {"+7", true, 7},
      {"12abc", true, 12},
      {"abc", true, 0},
      {"", true, 0},
      {"1e", true, 1},
      {"NaN", false, 0},
      {"-Infinity", false, 0},
      {"inf", false, 0},
  };
  for (const Case& c : cases) {
    std::int64_t value = -12345;
    EXPECT_EQ(c.fits, gatesrv::number_from_text(c.text, &value)) << c.text;
    if (c.fits) {
      EXPECT_EQ(c.value, value) << c.text;
    }
  }
}

}  // namespace
