// gatecli against the real bridge server on an SQLite data source.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framing/four_byte_frame.h"
#include "testsupport/child_process.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"
#include "testsupport/odbc_env.h"
#include "testsupport/wait.h"

namespace {

using namespace std::chrono_literals;

// Reply frames of one request sent on a new connection, up to "OK;" or "NG".
std::vector<std::string> bridge_request(int port, const std::string& text) {
  std::vector<std::string> frames;
  // A failed connection gives an empty list, which no caller expects, so the comparison in the
  // test fails.
  int fd = testsupport::connect_loopback(port);
  if (fd < 0) return frames;
  testsupport::send_all(fd, framing::four_byte_frame(text));
  // The limit of 100 frames ends the loop even if neither closing frame ever comes.
  for (int i = 0; i < 100; ++i) {
    std::string header = testsupport::recv_exact(fd, 4, 60s);
    if (header.size() < 4) break;
    int length = framing::get_four_byte_header(reinterpret_cast<const unsigned char*>(header.data()));
    if (length < 0) break;
    frames.push_back(testsupport::recv_exact(fd, static_cast<std::size_t>(length), 60s));
    // The closing frame is already in the list at this point, which is why the expected lists
    // below end with "OK;".
    if (frames.back() == "OK;" || frames.back() == "NG") break;
  }
  ::close(fd);
  return frames;
}

TEST(GatecliWithGatesrv, QueriesAndInsertsSucceedWithoutErrors) {
  testsupport::ConfigEnv config;
  testsupport::OdbcEnv odbc;
  odbc.add_sqlite_dsn("emu_db");
  const std::string savedata = config.dir().file("savedata");
  ASSERT_EQ(0, ::mkdir(savedata.c_str(), 0700));
  const int client_port = testsupport::free_port();
  // Two calls may return the same number, and the two services need a port each, so the draw is
  // repeated until they differ.
  int control_port = testsupport::free_port();
  while (control_port == client_port) control_port = testsupport::free_port();
  config.set("gsv_cliserver", std::to_string(client_port));
  config.set("gsv_procserver", std::to_string(control_port));
  config.set("WriteCashe", "0");
  config.set("StoreBadData", "1");
  config.set("reload_queue", "0");
  config.set("flush_queue", "0");
  config.set("savedata", savedata);
  config.set("numODBCdtsrc", "1");
  config.set("ODBC_0", "emu_db,tester,unused-pw,2");

  testsupport::ChildProcess server({testsupport::program_path("gatesrv")});
  // The line is awaited twice because the server is given two ports to listen on; a request sent
  // earlier could be refused.
  ASSERT_TRUE(testsupport::wait_until(
      [&] { return config.log_lines_with("Connection wait loop start").size() >= 2; }, 30s))
      << config.log_text();
  ASSERT_EQ((std::vector<std::string>{"OK;"}),
            bridge_request(client_port,
                           "WRITE,,0,create table member(id integer, name varchar(20))"));
  ASSERT_EQ((std::vector<std::string>{"OK;"}),
            bridge_request(client_port,
                           "WRITE,,0,insert into member values(1,'alpha'),(2,'beta')"));

  // gatecli inherits this folder and keeps its sqlcmd.txt there, so the file lands in the test's
  // own directory.
  ASSERT_EQ(0, ::chdir(config.dir().path().c_str()));
  // The answers are host, port, 3 clients, 4 requests, query and insert. Each client alternates,
  // beginning with the query, so 3 x 4 = 12 requests make 6 queries and 6 inserts. The condition
  // id < 3 keeps the rows with id 3, inserted meanwhile, out of the answers, so each query returns
  // the same two rows however the threads interleave.
  const std::string input = "127.0.0.1\n" + std::to_string(client_port) +
                            "\n3\n4\n"
                            "SELECT,01,0,select id,name from member where id < 3 order by id\n"
                            "WRITE,,0,insert into member values(3,'gamma')\n";
  testsupport::ChildProcess client({testsupport::program_path("gatecli")}, {}, &input);
  // With its input at the end, gatecli waits for the client threads before it prints the totals;
  // left open, it would wait for Enter.
  client.close_stdin();
  int code = -1;
  ASSERT_TRUE(client.wait_exit(120s, &code)) << "gatecli did not end";
  EXPECT_EQ(0, code);
  EXPECT_NE(std::string::npos, client.stdout_text().find("ERROR = 0, RETRY = 0, MAXRETRY = 0\n"))
      << client.stdout_text();

  // Six queries, each answered by both rows; six inserts, all stored.
  std::string log = config.log_text();
  // Counts in the copy of the log taken above, so all three checks see the same state.
  auto count = [&](const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos;
         at = log.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(6u, count("Data received : OK:1,alpha\n"));
  EXPECT_EQ(6u, count("Data received : OK:2,beta\n"));
  EXPECT_EQ(12u, count("Data received : OK;\n"));
  // Asks the database itself: one row with id 3 for each of the 6 inserts, then the closing frame.
  // This shows that the inserts were stored and not merely acknowledged.
  EXPECT_EQ((std::vector<std::string>{"OK:6", "OK;"}),
            bridge_request(client_port, "SELECT,0,0,select count(*) from member where id = 3"));

  int control = testsupport::connect_loopback(control_port);
  ASSERT_GE(control, 0);
  // QUIT_PROC has 9 characters, hence the header 00009. The control port uses five-digit headers,
  // unlike the four-byte frames of the client port, so the answer is 5 + 2 = 7 bytes.
  testsupport::send_all(control, "00009QUIT_PROC");
  EXPECT_EQ("00002OK", testsupport::recv_exact(control, 7, 20s));
  ::close(control);
  EXPECT_TRUE(server.wait_exit(90s, nullptr)) << "gatesrv did not stop";
}

}  // namespace
