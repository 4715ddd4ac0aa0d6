// gatecli as a real process driven through its standard input, against a
// small bridge server on loopback.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_stub.h"
#include "testsupport/child_process.h"
#include "testsupport/config_env.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using emutest::BridgeStub;
using emutest::StubReply;
using namespace std::chrono_literals;

// The stub looks at the first six characters: this text begins with SELECT and gets two rows
// before "OK;", while the insert text gets "OK;" alone.
constexpr char kQuery[] = "SELECT,01,0,select id,name from member";
constexpr char kInsert[] = "WRITE,,0,insert into member values(9,'x')";
constexpr char kRefusal[] = "* 1000 クライアント以内で指定してください\n";

// The values start at -1 so that a missing totals line cannot pass for a run with zero errors.
struct Totals {
  int errors = -1;
  int retries = -1;
  int max_retry = -1;
};

// The totals line of gatecli's output; -1 values when it is missing.
Totals parse_totals(const std::string& out) {
  std::smatch m;
  Totals totals;
  // The closing newline is part of the pattern, so a line that was cut off while being printed
  // does not match.
  static const std::regex line("ERROR = (-?\\d+), RETRY = (-?\\d+), MAXRETRY = (-?\\d+)\n");
  if (std::regex_search(out, m, line)) {
    totals.errors = std::stoi(m[1]);
    totals.retries = std::stoi(m[2]);
    totals.max_retry = std::stoi(m[3]);
  }
  return totals;
}

// Counts matches that do not overlap: the search resumes behind each match, so "aa" is found twice
// in "aaaa". The needle must not be empty, or the search would stay in one place.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Each test gets its own configuration, folder and log through config_. Cases looped over inside
// one test share them, so such a test must empty the log itself where it counts lines.
class GatecliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gatecli keeps sqlcmd.txt in its current folder, which it inherits.
    ASSERT_EQ(0, ::chdir(config_.dir().path().c_str()));
  }

  // Gives the six answers in the order gatecli asks for them: host, port, clients, requests per
  // client, query and insert. A test that leaves one out shifts all that follow.
  static std::string answers(int port, int clients, int requests,
                             const std::string& query = kQuery,
                             const std::string& insert = kInsert) {
    return "127.0.0.1\n" + std::to_string(port) + "\n" + std::to_string(clients) + "\n" +
           std::to_string(requests) + "\n" + query + "\n" + insert + "\n";
  }

  // Runs gatecli with input as its whole standard input. With the input at
  // its end, gatecli waits for its client threads before the totals.
  int run(const std::string& input, std::string* out) {
    testsupport::ChildProcess child({testsupport::program_path("gatecli")}, {}, &input);
    child.close_stdin();
    int code = -1;
    // A timeout is recorded without leaving the method, since a fatal assertion cannot be used in
    // one that returns a value. The code then stays -1, which no test accepts.
    EXPECT_TRUE(child.wait_exit(90s, &code)) << "gatecli did not end";
    *out = child.stdout_text();
    return code;
  }

  std::string settings_file() { return config_.dir().file("sqlcmd.txt"); }

  testsupport::ConfigEnv config_;
};

TEST_F(GatecliTest, EveryRequestAnsweredOkGivesNoError) {
  BridgeStub stub(StubReply::kRowsThenOk);
  std::string out;
  ASSERT_EQ(0, run(answers(stub.port(), 3, 3), &out)) << out;

  Totals totals = parse_totals(out);
  EXPECT_EQ(0, totals.errors) << out;
  EXPECT_EQ(0, totals.retries);
  EXPECT_EQ(0, totals.max_retry);
  EXPECT_NE(std::string::npos, out.find("Velmora Server version 2001_4_13_A\n"));
  EXPECT_NE(std::string::npos, out.find("* Client Emulator 2.00a\n"));
  EXPECT_NE(std::string::npos, out.find("ホスト名         :():"));
  EXPECT_NE(std::string::npos, out.find("numreq = 3\n"));
  EXPECT_NE(std::string::npos, out.find("終わる場合はエンターキーを押下\n"));

  // One connection per request; each thread sends query, insert, query.
  EXPECT_EQ(9, stub.connections());
  std::vector<std::string> seen = stub.requests();
  // The order in which the stub sees requests from three threads is not fixed, so they are only
  // counted here: two queries and one insert per thread give 6 and 3.
  EXPECT_EQ(6, std::count(seen.begin(), seen.end(), std::string(kQuery)));
  EXPECT_EQ(3, std::count(seen.begin(), seen.end(), std::string(kInsert)));
  // Log lines of different threads mix, but those of one thread keep their order. Grouping them by
  // thread number makes the sequence query, insert, query testable for each thread.
  std::map<std::string, std::vector<std::string>> by_thread;
  static const std::regex sending("Thread (\\d+) sending : (.*)$");
  for (const std::string& line : config_.log_lines_with(" sending : ")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, sending)) << line;
    by_thread[m[1]].push_back(m[2]);
  }
  ASSERT_EQ(3u, by_thread.size());
  for (const auto& [thread, texts] : by_thread) {
    EXPECT_EQ((std::vector<std::string>{kQuery, kInsert, kQuery}), texts) << thread;
  }
  // Two rows and "OK;" for each query, "OK;" alone for each insert.
  std::string log = config_.log_text();
  EXPECT_EQ(6u, count_of(log, "Data received : OK:1,alpha\n"));
  EXPECT_EQ(6u, count_of(log, "Data received : OK:2,beta\n"));
  // One closing frame per request: 6 queries and 3 inserts make 9.
  EXPECT_EQ(9u, count_of(log, "Data received : OK;\n"));
  EXPECT_EQ(9u, count_of(log, " : done\n"));
  EXPECT_EQ(3u, count_of(log, " : Thread closing \n"));

  // The file keeps host, port and the two texts; the numbers of clients and requests are not
  // stored.
  EXPECT_EQ("127.0.0.1\n" + std::to_string(stub.port()) + "\n" + kQuery + "\n" + kInsert + "\n",
            testsupport::read_file(settings_file()));
}

// In each case 2 clients send 2 requests, so 4 errors are expected. The connections themselves
// succeed, so there must be no retry and exactly 4 connections: a failed reply is not asked for
// again.
TEST_F(GatecliTest, FailedRepliesAreCountedAsErrors) {
  struct Case {
    StubReply reply;
    const char* name;
    const char* log_line;  // the error line that goes with the failure
  };
  // A bare "OK" counts as a failure because it is neither a row, "OK:", nor the end, "OK;". The
  // oversized header announces 40000 bytes, above the limit of 32767, so the reply is refused on
  // its header.
  const Case cases[] = {
      {StubReply::kNg, "NG", "Data received : NG\n"},
      {StubReply::kClose, "close", "receive error\n"},
      {StubReply::kShort, "two bytes", "Data received : OK\n"},
      {StubReply::kOversized, "oversized", "reply length refused. maxsize=32767\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one log; without emptying it, the second case would count 8 error lines
    // instead of 4.
    testsupport::write_file(config_.log_path(), "");
    BridgeStub stub(c.reply);
    std::string out;
    ASSERT_EQ(0, run(answers(stub.port(), 2, 2), &out)) << out;
    Totals totals = parse_totals(out);
    EXPECT_EQ(4, totals.errors) << out;
    EXPECT_EQ(0, totals.retries);
    EXPECT_EQ(4, stub.connections());
    std::string log = config_.log_text();
    EXPECT_EQ(4u, count_of(log, "receiv NG, unknown result received \n"));
    // Only a lower bound is checked for the line that names the cause, whereas the line above must
    // appear exactly once per failed request.
    EXPECT_LE(4u, count_of(log, c.log_line));
    EXPECT_EQ(2u, count_of(log, " : Thread closing \n"));
  }
}

// 1001 is the smallest refused number. The refusal must come before anything else happens: no
// numreq line, no connection and no settings file.
TEST_F(GatecliTest, MoreThan1000ClientsAreRefused) {
  BridgeStub stub(StubReply::kRowsThenOk);
  std::string out;
  EXPECT_EQ(1, run(answers(stub.port(), 1001, 1), &out));
  EXPECT_NE(std::string::npos, out.find(kRefusal)) << out;
  EXPECT_EQ(std::string::npos, out.find("numreq"));
  EXPECT_EQ(0, stub.connections());
  EXPECT_FALSE(std::ifstream(settings_file()).good());
}

// The other side of the limit: 1000 is accepted. With zero requests each thread still starts and
// closes, giving 1000 lines of either kind, but none of them connects.
TEST_F(GatecliTest, ThousandClientsWithZeroRequestsSendNothing) {
  BridgeStub stub(StubReply::kRowsThenOk);
  std::string out;
  ASSERT_EQ(0, run(answers(stub.port(), 1000, 0), &out));
  EXPECT_EQ(std::string::npos, out.find(kRefusal));
  EXPECT_NE(std::string::npos, out.find("numreq = 0\n"));
  Totals totals = parse_totals(out);
  EXPECT_EQ(0, totals.errors) << out;
  EXPECT_EQ(0, totals.retries);
  std::string log = config_.log_text();
  EXPECT_EQ(1000u, count_of(log, " : request = 0, current pid = "));
  EXPECT_EQ(1000u, count_of(log, " : Thread closing \n"));
  EXPECT_EQ(0u, count_of(log, "connecting to the server"));
  EXPECT_EQ(0, stub.connections());
}

// Follows the settings file through one run: its lines are offered as defaults, the unusable one
// is dropped with a message, and the answers given are written back.
TEST_F(GatecliTest, SettingsFileGivesDefaultsAndIsRewritten) {
  BridgeStub stub(StubReply::kRowsThenOk);
  const std::string port = std::to_string(stub.port());
  // Written on Windows (CR LF); the query line is longer than a setting may be.
  ASSERT_TRUE(testsupport::write_file(
      settings_file(),
      "127.0.0.1\r\n" + port + "\r\n" + std::string(1500, 'S') + "\r\nWRITE,,0,insert x\r\n"));
  std::string out;
  // Empty answers keep host, port and insert text; the query is typed.
  ASSERT_EQ(0, run("\n\n1\n2\nSELECT,,0,select 1\n\n", &out)) << out;

  // The default is shown without the carriage return of the Windows line end; otherwise it would
  // stand before the closing bracket.
  EXPECT_NE(std::string::npos, out.find("ホスト名         :(127.0.0.1):"));
  EXPECT_NE(std::string::npos, out.find("ポート番号       :(" + port + "):"));
  EXPECT_NE(std::string::npos, out.find("* sqlcmd.txt の 3 行目は 1023 文字を超えるため使いません"));
  // The stored query has 1500 characters, over the limit of 1023, so the prompt offers an empty
  // default and the text has to be typed.
  EXPECT_NE(std::string::npos, out.find("SELECT 文        :():"));
  EXPECT_NE(std::string::npos, out.find("INSERT 文        :(WRITE,,0,insert x):"));
  EXPECT_EQ(0, parse_totals(out).errors) << out;
  // With one client the order of requests is fixed, so the whole list can be compared: two
  // requests are the query and then the insert.
  EXPECT_EQ((std::vector<std::string>{"SELECT,,0,select 1", "WRITE,,0,insert x"}),
            stub.requests());
  // The file now has plain newlines, and the typed query has taken the place of the long line.
  EXPECT_EQ("127.0.0.1\n" + port + "\nSELECT,,0,select 1\nWRITE,,0,insert x\n",
            testsupport::read_file(settings_file()));
}

TEST_F(GatecliTest, LongestSettingIsSentWhole) {
  BridgeStub stub(StubReply::kRowsThenOk);
  // The prefix "SELECT,,0," has 10 characters, so the text is exactly 1023 long, the most a
  // setting may have. One client with one request sends the query alone, and the stub must receive
  // it uncut.
  const std::string query = "SELECT,,0," + std::string(1023 - 10, 'q');
  std::string out;
  ASSERT_EQ(0, run(answers(stub.port(), 1, 1, query), &out));
  EXPECT_EQ(0, parse_totals(out).errors) << out;
  EXPECT_EQ(std::vector<std::string>{query}, stub.requests());
}

// Ends the input at three points and gives one text of 1024 characters, one more than allowed.
// Each time gatecli must exit with 1 before its numreq line and must leave no settings file
// behind.
TEST_F(GatecliTest, DialogueThatCannotFinishEndsWithoutContactOrFile) {
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"no input", "", "* 入力が終わったため終了します\n"},
      {"input ends after the host", "127.0.0.1\n", "* 入力が終わったため終了します\n"},
      {"input ends before the insert text", "127.0.0.1\n1\n1\n1\nSELECT,,0,select 1\n",
       "* 入力が終わったため終了します\n"},
      {"query longer than 1023 characters",
       "127.0.0.1\n1\n1\n1\n" + std::string(1024, 'S') + "\nWRITE,,0,insert\n",
       "* 1023 文字以内で指定してください\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(1, run(c.input, &out));
    EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    EXPECT_EQ(std::string::npos, out.find("numreq"));
    EXPECT_FALSE(std::ifstream(settings_file()).good());
  }
}

// Standard input stays open here, unlike in run, because the test is about Enter ending the
// program while a request is still waiting for its reply.
TEST_F(GatecliTest, EnterPrintsTotalsSoFarAndEnds) {
  BridgeStub stub(StubReply::kHold);
  std::string input = answers(stub.port(), 1, 1);
  testsupport::ChildProcess child({testsupport::program_path("gatecli")}, {}, &input);
  // Once the stub has stored the request, the client thread has sent it and can get no answer, so
  // Enter is certain to arrive during an unfinished request.
  ASSERT_TRUE(testsupport::wait_until([&] { return stub.requests().size() == 1; }, 30s));
  // The six answers are already used up, so this empty line is taken as Enter at the closing
  // prompt.
  ASSERT_TRUE(child.write_stdin("\n"));
  int code = -1;
  ASSERT_TRUE(child.wait_exit(30s, &code)) << "gatecli did not end on Enter";
  EXPECT_EQ(0, code);
  Totals totals = parse_totals(child.stdout_text());
  // An unfinished request counts neither as an error nor as done.
  EXPECT_EQ(0, totals.errors) << child.stdout_text();
  EXPECT_EQ(0, totals.retries);
  EXPECT_EQ(0u, count_of(config_.log_text(), " : done\n"));
}

// True when a thread of pid other than its main thread sleeps in nanosleep
// or clock_nanosleep: gatecli's client thread pausing after a failed connect.
bool client_thread_pausing(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  // A process that has already gone counts as not pausing; the caller polls until its own time
  // limit.
  if (dir == nullptr) return false;
  bool pausing = false;
  while (dirent* entry = ::readdir(dir)) {
    // Skips "." and ".." as well as the main thread, whose thread number equals the process
    // number.
    if (entry->d_name[0] == '.' || std::to_string(pid) == entry->d_name) continue;
    std::string call = testsupport::read_file(tasks + "/" + entry->d_name + "/syscall");
    // The file begins with the number of the system call the thread is blocked in; on x86-64 Linux
    // 230 is clock_nanosleep and 35 is nanosleep. The blank in the prefix keeps longer numbers
    // such as 350 from matching.
    if (call.rfind("230 ", 0) == 0 || call.rfind("35 ", 0) == 0) pausing = true;
  }
  ::closedir(dir);
  return pausing;
}

// The stub's port is bound but not yet listening, so connections are refused while no other
// program can take the port.
TEST_F(GatecliTest, RefusedConnectionsAreRetriedAndCounted) {
  BridgeStub stub(StubReply::kRowsThenOk, /*listen_now=*/false);
  std::string input = answers(stub.port(), 1, 1);
  testsupport::ChildProcess child({testsupport::program_path("gatecli")}, {}, &input);
  child.close_stdin();
  // Listening starts only after the client has been seen pausing, that is, after at least one
  // failed connect. Without this wait the first attempt might succeed and no retry would be
  // counted.
  ASSERT_TRUE(testsupport::wait_until([&] { return client_thread_pausing(child.pid()); }, 30s));
  ASSERT_TRUE(stub.start_listening());
  int code = -1;
  ASSERT_TRUE(child.wait_exit(90s, &code));
  EXPECT_EQ(0, code);
  Totals totals = parse_totals(child.stdout_text());
  EXPECT_EQ(0, totals.errors) << child.stdout_text();
  // How many attempts fail before the stub listens depends on timing, so only the minimum is
  // fixed. There is a single request, so the sum of retries and the highest number for one request
  // must agree.
  EXPECT_GE(totals.retries, 1);
  EXPECT_EQ(totals.retries, totals.max_retry);
  // Refused attempts never reach accept, so the one successful connection is all the stub counts.
  EXPECT_EQ(1, stub.connections());
}

}  // namespace
