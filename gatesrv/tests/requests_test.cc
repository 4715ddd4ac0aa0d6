// Requests on the client port of a running gatesrv with an SQLite data
// source: row encoding, direct WRITE, and every failure of a request seen
// through a real client socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "framing/four_byte_frame.h"
#include "value_cases.h"
#include "testsupport/child_process.h"
#include "testsupport/loopback.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using gatesrv_test::frame_with_length;
using gatesrv_test::Reply;
using Frames = std::vector<std::string>;

class GatesrvRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.use_sqlite(2);
    bridge.sql({"CREATE TABLE member (id INTEGER, name TEXT)",
                "INSERT INTO member VALUES (1, 'alpha'), (2, 'beta'), (3, 'gamma')",
                "CREATE TABLE odd (n INTEGER, a TEXT, b TEXT, c TEXT)",
                "INSERT INTO odd VALUES (NULL, NULL, 'x', 'c'), (-1, 'a', 'b', 'c')"});
  }
  Bridge bridge;
};

TEST_F(GatesrvRequests, RowsAreEncodedByColumnType) {
  ASSERT_TRUE(bridge.start());
  struct Case {
    const char* request;
    Frames frames;
  } cases[] = {
      {"SELECT,01,0,select id,name from member order by id",
       {"OK:1,alpha", "OK:2,beta", "OK:3,gamma", "OK;"}},
      {"SELECT,01,0,select id,name from member where id > 99", {"OK;"}},
      // Other type characters skip a column, leaving its value empty.
      {"SELECT,1x1,0,select a,b,c from odd where n = -1", {"OK:a,,c", "OK;"}},
      // NULL gives 0 for a number and an empty text; -1 comes back as -1.
      {"SELECT,011,0,select n,a,b from odd order by n", {"OK:0,,x", "OK:-1,a,b", "OK;"}},
      // No column types: no rows, only the end.
      {"SELECT,,0,select id from member", {"OK;"}},
      // Fields separated by white space parse like commas.
      {"SELECT 0 0 select count(*) from member", {"OK:3", "OK;"}},
  };
  for (const Case& c : cases) {
    Reply reply = bridge.request(c.request);
    EXPECT_FALSE(reply.closed_early) << c.request;
    EXPECT_EQ(c.frames, reply.frames) << c.request;
  }
  EXPECT_TRUE(bridge.wait_log("SQL data = (SELECT), (01), (0), (select id,name from member order by id)"));
  // The optional settings left out of the configuration are read without a
  // "not found" line, at the start and with every NUM column.
  for (const char* name : {"gsv_num16", "gsv_bind_address", "gsv_allow_clients",
                           "gsv_request_timeout", "gsv_reply_timeout", "gsv_max_pending_per_client"}) {
    EXPECT_EQ(0u, bridge.count_log(std::string("value_key = ") + name)) << name;
  }
  // Finished sessions are released by the main thread every 3 seconds.
  EXPECT_TRUE(bridge.wait_log("Session 0 closing", 1, std::chrono::seconds(10)));
}

TEST_F(GatesrvRequests, DirectWriteRunsBeforeTheReply) {
  ASSERT_TRUE(bridge.start());
  Reply reply = bridge.request("WRITE,,0,insert into member values (4, 'delta')");
  EXPECT_EQ(Frames{"OK;"}, reply.frames);
  // The row is there as soon as the reply is.
  EXPECT_EQ(1u, bridge.rows("select name from member where id = 4").size());
  EXPECT_TRUE(bridge.wait_log("Write Data Cashe Disabled."));
}

TEST_F(GatesrvRequests, FramesThatAreRefusedOrCutGetNoReply) {
  ASSERT_TRUE(bridge.start());
  struct Case {
    const char* name;
    std::string bytes;
    bool close_write;
    const char* log_line;
  } cases[] = {
      {"length -1", frame_with_length(-1, "SELECT"), false, "Data length check error. maxsize=1024"},
      {"length 1025", frame_with_length(1025, std::string(1025, 'S')), false,
       "Data length check error. maxsize=1024"},
      {"length 2^31-1", frame_with_length(2147483647, "x"), false,
       "Data length check error. maxsize=1024"},
      {"header cut short", std::string("\0\0", 2), true, "Data receive error"},
      {"text cut short", frame_with_length(40, "SELECT,01,0,sel"), true, "Data receive error"},
      {"nothing at all", "", true, "Data receive error"},
  };
  for (const Case& c : cases) {
    std::size_t before = bridge.count_log(c.log_line);
    Reply reply = bridge.raw_request(c.bytes, c.close_write);
    EXPECT_TRUE(reply.closed_early) << c.name;
    EXPECT_TRUE(reply.frames.empty()) << c.name;
    EXPECT_TRUE(bridge.wait_log(c.log_line, before + 1)) << c.name;
  }
  // None of these sessions logs its terminated line.
  EXPECT_EQ(0u, bridge.count_log("Client session server main thread terminated"));
  // The server goes on serving.
  EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames);
}

// log_type as it is when a session starts decides about all of that
// session's normal lines; error lines are written either way, and a change
// applies from the next session on.
TEST_F(GatesrvRequests, LogTypeAtTheSessionStartDecidesItsNormalLines) {
  ASSERT_TRUE(bridge.start());
  const char* rows = "SELECT,01,0,select id,name from member order by id";
  const Frames all_rows{"OK:1,alpha", "OK:2,beta", "OK:3,gamma", "OK;"};
  struct Case {
    const char* log_type;
    std::size_t normal_lines;  // of each kind below, per request
  } cases[] = {{"1", 0}, {"2", 1}, {"1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log_type);
    bridge.set("log_type", c.log_type);
    const std::size_t starts = bridge.count_log("Client session server main thread start");
    const std::size_t sent = bridge.count_log("sending: OK:2,beta");
    const std::size_t ends = bridge.count_log("sending OK; to client");
    const std::size_t failures = bridge.count_log("SQL Alloc error");
    EXPECT_EQ(all_rows, bridge.request(rows).frames);
    EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,01,0,select nothing from nowhere").frames);
    EXPECT_TRUE(bridge.wait_log("SQL Alloc error", failures + 1));
    EXPECT_EQ(starts + 2 * c.normal_lines,
              bridge.count_log("Client session server main thread start"));
    EXPECT_EQ(sent + c.normal_lines, bridge.count_log("sending: OK:2,beta"));
    // That line follows the reply: waited for where it is due.
    if (c.normal_lines > 0) {
      EXPECT_TRUE(bridge.wait_log("sending OK; to client", ends + 1));
    }
    EXPECT_EQ(ends + c.normal_lines, bridge.count_log("sending OK; to client"));
  }
}

TEST_F(GatesrvRequests, FailedRequestsAreAnsweredNG) {
  ASSERT_TRUE(bridge.start());
  std::string padded = "SELECT,0,0,select count(*) from member";
  padded.resize(1024, ' ');
  struct Case {
    const char* name;
    std::string text;
    Frames frames;
    const char* log_line;
  } cases[] = {
      {"empty text", "", {"NG"}, "Unknown command detected"},
      {"lower case", "select,01,0,select id from member", {"NG"}, "Unknown command detected"},
      {"leading space", " SELECT,01,0,select id from member", {"NG"}, "Unknown command detected"},
      {"unknown command", "DELETE,,0,delete from member", {"NG"}, "Unknown command detected"},
      {"garbage and NULs", std::string("\x01\xff\0\0SELECT\0", 11), {"NG"}, "Unknown command detected"},
      {"does not parse", "SELECT,01", {"NG"}, "data broken"},
      {"rejected statement", "SELECT,01,0,select nothing from nowhere", {"NG"}, "SQL Alloc error"},
      {"rejected write", "WRITE,,0,insert into nowhere values (1)", {"NG"}, "SQL Alloc error"},
      {"exactly 1024 bytes", padded, {"OK:3", "OK;"}, "Data Size = 1024"},
  };
  for (const Case& c : cases) {
    std::size_t before = bridge.count_log(c.log_line);
    Reply reply = bridge.request(c.text);
    EXPECT_FALSE(reply.closed_early) << c.name;
    EXPECT_EQ(c.frames, reply.frames) << c.name;
    EXPECT_TRUE(bridge.wait_log(c.log_line, before + 1)) << c.name;
  }
  // "data broken" goes to the log file only, and failures of direct requests
  // follow StoreBadData 1: logged, not kept.
  EXPECT_EQ(std::string::npos, bridge.process()->stdout_text().find("data broken"));
  EXPECT_GE(bridge.count_log("Flag=default : SQL processing failure"), 3u);
  EXPECT_TRUE(bridge.saved_files(".err").empty());
}

TEST_F(GatesrvRequests, StoreBadDataTwoKeepsFailedDirectRequests) {
  bridge.set("StoreBadData", "2");
  ASSERT_TRUE(bridge.start());
  std::string select = "SELECT,0,0,select nothing from nowhere";
  std::string write = "WRITE,,0,insert into nowhere values (1)";
  EXPECT_EQ(Frames{"NG"}, bridge.request(select).frames);
  EXPECT_EQ(Frames{"NG"}, bridge.request(write).frames);
  EXPECT_TRUE(bridge.wait_log("Flag=2 : SQL processing failure, error log written."));
  EXPECT_TRUE(bridge.wait_log("Flag=2 : SQL processing failure. error log written"));
  // Each text is one line (both may share a file when written within one
  // second).
  std::string all;
  auto both_written = [&] {
    all.clear();
    for (const std::string& file : bridge.saved_files(".err")) all += testsupport::read_file(file);
    return all == select + "\n" + write + "\n" || all == write + "\n" + select + "\n";
  };
  EXPECT_TRUE(testsupport::wait_until(both_written)) << all;
}

TEST_F(GatesrvRequests, RowLongerThan8191CharactersEndsWithNG) {
  bridge.sql({"CREATE TABLE wide (k INTEGER, a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT, "
              "g TEXT, h TEXT, i TEXT)",
              "INSERT INTO wide VALUES (1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i')",
              "INSERT INTO wide SELECT 2, x, x, x, x, x, x, x, x, x FROM (SELECT "
              "substr(hex(zeroblob(500)), 1, 1000) AS x)"});
  ASSERT_TRUE(bridge.start());
  Reply reply = bridge.request("SELECT,111111111,0,select a,b,c,d,e,f,g,h,i from wide order by k");
  EXPECT_EQ((Frames{"OK:a,b,c,d,e,f,g,h,i", "NG"}), reply.frames);
  EXPECT_TRUE(bridge.wait_log("DB read buffer overflow"));
  // A row of exactly 8191 characters still fits: "OK:" + 8 values of 1000
  // characters with their 8 commas + one of 180.
  bridge.sql({"CREATE TABLE edge (a TEXT, b TEXT, c TEXT, d TEXT, e TEXT, f TEXT, g TEXT, "
              "h TEXT, i TEXT)",
              "INSERT INTO edge SELECT x, x, x, x, x, x, x, x, substr(x, 1, 180) FROM (SELECT "
              "substr(hex(zeroblob(500)), 1, 1000) AS x)"});
  reply = bridge.request("SELECT,111111111,0,select a,b,c,d,e,f,g,h,i from edge");
  ASSERT_EQ(2u, reply.frames.size());
  EXPECT_EQ(8191u, reply.frames[0].size());
  EXPECT_EQ("OK;", reply.frames[1]);
}

TEST_F(GatesrvRequests, NumValuesArriveWholeAndSigned) {
  std::vector<std::string> inserts{"CREATE TABLE nums (k INTEGER, n INTEGER)"};
  int k = 0;
  for (const gatesrv_test::NumCase& c : gatesrv_test::kNumCases) {
    inserts.push_back("INSERT INTO nums VALUES (" + std::to_string(k++) + ", " + c.stored + ")");
  }
  bridge.sql(inserts);
  bridge.sql({"CREATE TABLE other (k INTEGER, n)",
              "INSERT INTO other VALUES (1, 3.7), (2, -3.7), (3, '12'), (4, 5), "
              "(5, 99999999999999999999), (6, 6)",
              "CREATE TABLE big (n)", "INSERT INTO big VALUES ('9223372036854775808')"});
  ASSERT_TRUE(bridge.start());
  gatesrv_test::check_num_cases(bridge, "SELECT,0,0,select n from nums order by k");
  // Fractions are cut toward zero; a value beyond 64 bits (SQLite keeps
  // 99999999999999999999 as the real 1e20) fails its row, never wraps.
  EXPECT_EQ((Frames{"OK:3", "OK:-3", "OK:12", "OK:5", "NG"}),
            bridge.request("SELECT,0,0,select n from other order by k").frames);
  EXPECT_TRUE(bridge.wait_log("NUM  : ERROR"));
  EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,0,0,select n from big").frames);
  EXPECT_TRUE(bridge.wait_log("NUM  : ERROR", 2));
  // The connection serves the next request.
  EXPECT_EQ((Frames{"OK:6", "OK;"}), bridge.request("SELECT,0,0,select n from other where k = 6").frames);
}

// gsv_num16 1 brings back the 16-bit reading of NUM columns (-1 read as a
// short into a cleared 32-bit integer gives 65535); the setting is read with
// each request, so a change counts from the next one.
TEST_F(GatesrvRequests, Num16SettingCountsFromTheNextRequest) {
  ASSERT_TRUE(bridge.start());
  const char* request = "SELECT,01,0,select n,a from odd where n = -1";
  struct Case {
    const char* num16;  // nullptr: left out of the configuration
    Frames frames;
  } cases[] = {
      {nullptr, {"OK:-1,a", "OK;"}},
      {"1", {"OK:65535,a", "OK;"}},
      {"0", {"OK:-1,a", "OK;"}},
      {"1", {"OK:65535,a", "OK;"}},
  };
  for (const Case& c : cases) {
    if (c.num16 != nullptr) bridge.set("gsv_num16", c.num16);
    EXPECT_EQ(c.frames, bridge.request(request).frames) << (c.num16 ? c.num16 : "absent");
  }
}

TEST_F(GatesrvRequests, TextValuesArriveWholeWithinTheRowLimit) {
  std::vector<std::string> inserts{"CREATE TABLE texts (k INTEGER, t TEXT)"};
  std::vector<int> lengths(std::begin(gatesrv_test::kWholeTextLengths),
                           std::end(gatesrv_test::kWholeTextLengths));
  lengths.push_back(gatesrv_test::kTooLongText);
  lengths.push_back(9000);
  for (int length : lengths) {
    inserts.push_back("INSERT INTO texts VALUES (" + std::to_string(length) + ", '" +
                      gatesrv_test::ab_text(length) + "')");
  }
  bridge.sql(inserts);
  ASSERT_TRUE(bridge.start());
  for (int length : gatesrv_test::kWholeTextLengths) {
    EXPECT_EQ((Frames{"OK:" + gatesrv_test::ab_text(length), "OK;"}),
              bridge.request("SELECT,1,0,select t from texts where k = " + std::to_string(length)).frames)
        << length;
  }
  // Longer rows fail, also after a number. The connection (the lowest idle
  // one, the same for every request here) then serves the next request.
  for (std::string request : {"SELECT,1,0,select t from texts where k = " +
                                  std::to_string(gatesrv_test::kTooLongText),
                              std::string("SELECT,1,0,select t from texts where k = 9000"),
                              std::string("SELECT,01,0,select k, t from texts where k = 9000")}) {
    std::size_t before = bridge.count_log("DB read buffer overflow");
    EXPECT_EQ(Frames{"NG"}, bridge.request(request).frames) << request;
    EXPECT_TRUE(bridge.wait_log("DB read buffer overflow", before + 1)) << request;
  }
  EXPECT_EQ((Frames{"OK:1023,1023", "OK;"}),
            bridge.request("SELECT,00,0,select k, length(t) from texts where k = 1023").frames);
}

// A request is taken whole or not at all: a NUL inside the announced bytes
// would end the statement early, so the request is refused and nothing runs
// (cache off or on).
TEST_F(GatesrvRequests, RequestHoldingANulByteIsRefused) {
  ASSERT_TRUE(bridge.start());
  const std::string cut("delete from member\0 where id=3", 30);
  const std::string select("SELECT,0,0,select count(*) from member\0;", 40);
  for (const char* cache : {"0", "1"}) {
    bridge.set("WriteCashe", cache);
    std::size_t write_before = bridge.count_log("Data holds a NUL byte at offset 27");
    std::size_t select_before = bridge.count_log("Data holds a NUL byte at offset 38");
    EXPECT_EQ(Frames{"NG"}, bridge.request("WRITE,,0," + cut).frames) << cache;
    EXPECT_EQ(Frames{"NG"}, bridge.request(select + cut).frames) << cache;
    EXPECT_TRUE(bridge.wait_log("Data holds a NUL byte at offset 27", write_before + 1)) << cache;
    EXPECT_TRUE(bridge.wait_log("Data holds a NUL byte at offset 38", select_before + 1)) << cache;
  }
  EXPECT_EQ(0u, bridge.count_log("Data cashed in slot"));
  EXPECT_EQ(0u, bridge.count_log("SQLExecDirect: len="));
  EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames);
}

// The group field names a group only when it is all digits (or empty, which
// keeps meaning group 0); anything else is refused before it runs or is
// cached.
TEST_F(GatesrvRequests, GroupFieldMustBeDigits) {
  ASSERT_TRUE(bridge.start());
  for (const char* cache : {"0", "1"}) {
    bridge.set("WriteCashe", cache);
    for (const char* group : {"x", "I", "1x", "-1", "+0", "0x0"}) {
      std::string field(group);
      std::size_t before = bridge.count_log("Group number (" + field + ") is not a number");
      EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,0," + field + ",select count(*) from member").frames)
          << group;
      EXPECT_EQ(Frames{"NG"}, bridge.request("WRITE,," + field + ",delete from member").frames) << group;
      EXPECT_TRUE(bridge.wait_log("Group number (" + field + ") is not a number", before + 2)) << group;
    }
  }
  EXPECT_EQ(0u, bridge.count_log("Data cashed in slot"));
  EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request("SELECT,0,,select count(*) from member").frames);
  EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request("SELECT,0,00,select count(*) from member").frames);
}

// A cached WRITE for a group without a configured connection is refused
// when it arrives, so it never holds the flush loop: the good WRITE after
// three bad ones runs at once.
TEST_F(GatesrvRequests, CachedWriteForAGroupWithoutConnectionsIsRefused) {
  bridge.set("WriteCashe", "1");
  ASSERT_TRUE(bridge.start());
  for (const char* group : {"7", "1", "99999999999"}) {
    std::size_t before = bridge.count_log("No ODBC connection configured for group");
    EXPECT_EQ(Frames{"NG"},
              bridge.request(std::string("WRITE,,") + group + ",insert into member values (7, 'x')").frames);
    EXPECT_TRUE(bridge.wait_log("No ODBC connection configured for group", before + 1)) << group;
  }
  EXPECT_EQ(0u, bridge.count_log("Data cashed in slot"));
  EXPECT_EQ(Frames{"OK;"}, bridge.request("WRITE,,0,insert into member values (4, 'delta')").frames);
  EXPECT_TRUE(testsupport::wait_until(
      [&] { return bridge.rows("select name from member where id = 4").size() == 1; }));
  // The good text was the only one cached, and nothing waited for a
  // connection of a group that has none.
  EXPECT_EQ(1u, bridge.count_log("Data cashed in slot"));
  EXPECT_EQ(0u, bridge.count_log("Fatal Eror"));
}

// Client text with line ends and a forged log header stays inside its own
// log line, in the file and on the console.
TEST_F(GatesrvRequests, ClientTextCannotForgeLogLines) {
  ASSERT_TRUE(bridge.start());
  const std::string forged = "2026/01/01 00:00:00*(  forged:0001) ERROR 0001-0001 : forged";
  const std::string text = "SELECT,0,0,select count(*) from member where name <> '\n" + forged +
                           "\r\n" + forged + "\x1b[2J'";
  EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request(text).frames);
  EXPECT_TRUE(bridge.wait_log("SQL processing Done"));
  for (const std::string& line : bridge.config().log_lines()) {
    EXPECT_NE(0u, line.rfind("2026/01/01", 0)) << line;
    EXPECT_EQ(std::string::npos, line.find('\x1b')) << line;
  }
  EXPECT_GE(bridge.count_log("'\\n" + forged + "\\r\\n" + forged + "\\x1B[2J'"), 4u);
  EXPECT_EQ(std::string::npos, bridge.process()->stdout_text().find("\n" + forged));
}

TEST_F(GatesrvRequests, MissingWriteCasheIsAnsweredNG) {
  bridge.config().remove("WriteCashe");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,0,0,select count(*) from member").frames);
  EXPECT_TRUE(bridge.wait_log("Registry key WriteCashe not found"));
}

TEST_F(GatesrvRequests, ClientThatNeverSendsDoesNotBlockOthers) {
  ASSERT_TRUE(bridge.start());
  int silent = testsupport::connect_loopback(bridge.client_port());
  ASSERT_GE(silent, 0);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ASSERT_EQ(0, ::getsockname(silent, reinterpret_cast<sockaddr*>(&local), &size));
  // It waits for its request without a session.
  EXPECT_TRUE(testsupport::wait_until([&] { return bridge.figure("connections_waiting") == 1; }));
  EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames);
  const std::string silent_port = "socket port = " + std::to_string(ntohs(local.sin_port)) + ", 127.0.0.1";
  EXPECT_EQ(0u, bridge.count_log(silent_port));
  // Its request, once sent, is served in a session of its own.
  ASSERT_TRUE(testsupport::send_all(silent, framing::four_byte_frame("SELECT,0,0,select count(*) from member")));
  EXPECT_EQ((Frames{"OK:3", "OK;"}), gatesrv_test::read_reply(silent).frames);
  EXPECT_EQ(1u, bridge.count_log(silent_port));
  ::close(silent);
}

// Holds both connections of group 0 and sends one more request: it waits
// for a connection for the whole wait (at least `at_least`), then is
// answered "NG" with the wait's error line. Once the connections are free, requests
// run again.
void busy_group_waits_then_fails(Bridge& bridge, std::chrono::seconds at_least) {
  int first = bridge.hold_connection(0);
  int second = bridge.hold_connection(0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  auto started = std::chrono::steady_clock::now();
  Reply reply = bridge.request("SELECT,0,0,select count(*) from member");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(Frames{"NG"}, reply.frames);
  EXPECT_GE(took, at_least);
  EXPECT_TRUE(bridge.wait_log("Fatal Eror : **** ODBC logon failure ****"));
  ::close(first);
  ::close(second);
  EXPECT_TRUE(testsupport::wait_until([&] {
    return bridge.request("SELECT,0,0,select count(*) from member").frames == Frames{"OK:3", "OK;"};
  }));
}

// A group that has no connection configured fails at once, without waiting
// for a connection; a group whose connections are all busy waits for one for
// a minute (600 attempts of 100 ms) when gsv_pool_wait is not set, then
// gives up.
TEST_F(GatesrvRequests, GroupWithoutConnectionsFailsAtOnceBusyGroupWaits) {
  bridge.set("gsv_reply_timeout", "0");  // the stalled clients hold them for good
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"NG"}, bridge.request("SELECT,0,7,select count(*) from member").frames);
  EXPECT_TRUE(bridge.wait_log("No ODBC connection configured for group 7"));
  EXPECT_EQ(0u, bridge.count_log("Fatal Eror"));
  busy_group_waits_then_fails(bridge, std::chrono::seconds(55));
}

// gsv_pool_wait sets the wait: with 2 the request gives up after two
// seconds (its reply arrives long before the minute of the default). A
// value that is not a whole number of seconds gives an error line and the
// default.
TEST_F(GatesrvRequests, PoolWaitSettingSetsTheWaitForAConnection) {
  bridge.set("gsv_reply_timeout", "0");
  bridge.set("gsv_pool_wait", "2");
  ASSERT_TRUE(bridge.start());
  int first = bridge.hold_connection(0);
  int second = bridge.hold_connection(0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  auto started = std::chrono::steady_clock::now();
  int fd = testsupport::connect_loopback(bridge.client_port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(testsupport::send_all(
      fd, framing::four_byte_frame("SELECT,0,0,select count(*) from member")));
  Reply reply = gatesrv_test::read_reply(fd, std::chrono::seconds(40));
  ::close(fd);
  EXPECT_EQ(Frames{"NG"}, reply.frames);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(1u, bridge.count_log("Fatal Eror : **** ODBC logon failure ****"));
  ::close(first);
  ::close(second);

  for (const char* bad : {"-5", "1.5", "ten", "86401"}) {
    bridge.set("gsv_pool_wait", bad);
    EXPECT_EQ((Frames{"OK:3", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames)
        << bad;
    EXPECT_EQ(1u, bridge.count_log(std::string("gsv_pool_wait value (") + bad +
                                   ") is not a whole number from 0 to 86400; using 60"))
        << bad;
  }
  EXPECT_EQ(0u, bridge.count_log("gsv_pool_wait value (2)"));
}

}  // namespace

namespace {

// gatequery, the one-shot client: rows on their own lines, exit 0 on "OK;",
// 1 on "NG" or no server, 2 on a usage error.
TEST_F(GatesrvRequests, GatequeryPrintsTheReplyAndItsOutcome) {
  ASSERT_TRUE(bridge.start());
  std::string port = std::to_string(bridge.client_port());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"-p", port, "SELECT,01,0,select id,name from member order by id"},
       0, "OK:1,alpha\nOK:2,beta\nOK:3,gamma\nOK;\n"},
      {{"-h", "127.0.0.1", "-p", port, "WRITE,,0,insert into member values (9, 'nine')"}, 0, "OK;\n"},
      {{"-p", port, "DROP,,0,x"}, 1, "NG\n"},
      {{"-p", std::to_string(testsupport::free_port()), "SELECT,0,0,select 1"}, 1, ""},
      {{"-p", port}, 2, ""},
      {{"-p", "notaport", "SELECT,0,0,select 1"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{testsupport::program_path("gatequery")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testsupport::ChildProcess query(argv);
    int code = -1;
    ASSERT_TRUE(query.wait_exit(std::chrono::seconds(30), &code)) << argv.back();
    EXPECT_EQ(c.exit_code, code) << argv.back();
    EXPECT_EQ(c.output, query.stdout_text()) << argv.back();
  }
  EXPECT_EQ(1u, bridge.rows("select name from member where id = 9").size());
}

}  // namespace
