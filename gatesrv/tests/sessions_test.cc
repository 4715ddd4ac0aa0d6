// The session table of a running gatesrv under load: 1024 requests served at
// once (waiting for a busy connection of their group), one more request
// refused after three searches, and the table serving again once sessions
// end.
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

TEST(GatesrvSessions, FullTableRefusesTheNextRequestAndRecovers) {
  ASSERT_TRUE(gatesrv_test::raise_descriptor_limit(1200)) << "the test needs more than 1200 descriptors";

  Bridge bridge;
  bridge.use_sqlite(1);
  bridge.sql({"CREATE TABLE member (id INTEGER)", "INSERT INTO member VALUES (1)"});
  // The held reply waits as long as the test needs it.
  bridge.set("gsv_reply_timeout", "0");
  ASSERT_TRUE(bridge.start());
  const std::string count_request = "SELECT,0,0,select count(*) from member";

  std::vector<int> busy = bridge.busy_sessions(1024, count_request);
  ASSERT_EQ(1024u, busy.size());

  // One more: three searches, then closed without any reply.
  gatesrv_test::Reply refused = bridge.request(count_request);
  EXPECT_TRUE(refused.closed_early);
  EXPECT_TRUE(refused.frames.empty());
  EXPECT_EQ(1u, bridge.count_log("Too many session request. request overflow. please check system setting"));
  EXPECT_EQ(4u, bridge.count_log("Too many session request."));
  EXPECT_EQ(1024u, bridge.count_log("Client session server main thread start"));

  // The holder lets go: every waiting request is served, the sessions end
  // and the next request is served.
  ::close(busy[0]);
  for (std::size_t i = 1; i < busy.size(); ++i) {
    EXPECT_EQ((Frames{"OK:1", "OK;"}), gatesrv_test::read_reply(busy[i], std::chrono::seconds(60)).frames) << i;
    ::close(busy[i]);
  }
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request(count_request).frames);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// Session threads are kept and serve one session after another. A session
// on a reused thread starts from nothing of the one before: a long request
// leaves no tail in a shorter one, and a session that ended without a request
// leaves its successor's terminated line in place.
TEST(GatesrvSessions, ReusedSessionThreadStartsWithNoStateOfThePreviousSession) {
  Bridge bridge;
  bridge.use_sqlite(2);
  bridge.sql({"CREATE TABLE member (id INTEGER, name TEXT)",
              "INSERT INTO member VALUES (1, 'alpha'), (2, 'beta')"});
  ASSERT_TRUE(bridge.start());
  const std::string long_text =
      "SELECT,01,0,select id,name from member where name <> '" + std::string(600, 'x') +
      "' order by id";
  const std::string short_text = "SELECT,1,0,select name from member where id=2";
  std::vector<std::string> sent;  // "" for a connection closed without a request
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ((Frames{"OK:1,alpha", "OK:2,beta", "OK;"}), bridge.request(long_text).frames);
    sent.push_back(long_text);
    EXPECT_EQ((Frames{"OK:beta", "OK;"}), bridge.request(short_text).frames);
    sent.push_back(short_text);
    int fd = testsupport::connect_loopback(bridge.client_port());
    ASSERT_GE(fd, 0);
    ::close(fd);
    sent.push_back("");
    ASSERT_TRUE(bridge.wait_log("Data receive error", round + 1));
    EXPECT_EQ((Frames{"OK:beta", "OK;"}), bridge.request(short_text).frames);
    sent.push_back(short_text);
  }
  ASSERT_TRUE(bridge.wait_log("Client session server main thread terminated", 30));

  // Split the log into sessions: a session runs from its start line to the
  // next start line of the same thread.
  struct Session {
    std::string tid;
    std::vector<std::string> messages;
  };
  std::vector<Session> sessions;
  std::map<std::string, std::size_t> current;  // thread id -> its running session
  std::regex layout(R"(^.*\) (?:NORML|ERROR) \d+-(\d+) : (.*)$)");
  for (const std::string& line : bridge.config().log_lines()) {
    std::smatch m;
    if (!std::regex_match(line, m, layout)) continue;
    std::string tid = m[1].str();
    std::string message = m[2].str();
    if (message == "Client session server main thread start") {
      current[tid] = sessions.size();
      sessions.push_back(Session{tid, {}});
    } else if (current.count(tid) != 0) {
      sessions[current[tid]].messages.push_back(message);
    }
  }
  ASSERT_EQ(sent.size(), sessions.size());
  std::map<std::string, int> sessions_of_thread;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    SCOPED_TRACE("session " + std::to_string(i));
    ++sessions_of_thread[sessions[i].tid];
    std::vector<std::string> received;
    int terminated = 0;
    int receive_errors = 0;
    for (const std::string& message : sessions[i].messages) {
      if (message.rfind("Received data = (", 0) == 0) received.push_back(message);
      if (message == "Client session server main thread terminated") ++terminated;
      if (message == "Data receive error") ++receive_errors;
    }
    if (sent[i].empty()) {
      EXPECT_TRUE(received.empty());
      EXPECT_EQ(1, receive_errors);
      EXPECT_EQ(0, terminated);
    } else {
      EXPECT_EQ((std::vector<std::string>{"Received data = (" + sent[i] + ")"}), received);
      EXPECT_EQ(0, receive_errors);
      EXPECT_EQ(1, terminated);
    }
  }
  // The test means something only if threads were reused.
  EXPECT_LT(sessions_of_thread.size(), sessions.size());
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

}  // namespace
