// The session table of a running gatesrv under load: 1024 sessions held open
// by clients that never send, one more connection refused after three
// searches, and the table serving again once sessions end.
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

TEST(GatesrvSessions, FullTableRefusesTheNextConnectionAndRecovers) {
  struct rlimit limit {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, 1200u) << "the test needs more than 1200 descriptors";

  Bridge bridge;
  bridge.use_sqlite(2);
  bridge.sql({"CREATE TABLE member (id INTEGER)", "INSERT INTO member VALUES (1)"});
  // The silent sessions are held as long as the test needs them.
  bridge.set("gsv_request_timeout", "0");
  ASSERT_TRUE(bridge.start());

  std::vector<int> silent;
  for (int i = 0; i < 1024; ++i) {
    int fd = testsupport::connect_loopback(bridge.client_port());
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  ASSERT_TRUE(bridge.wait_log("Client session server main thread start", 1024, std::chrono::seconds(60)));

  // One more: three searches, then closed without any reply.
  gatesrv_test::Reply refused = bridge.request("SELECT,0,0,select count(*) from member");
  EXPECT_TRUE(refused.closed_early);
  EXPECT_TRUE(refused.frames.empty());
  EXPECT_EQ(1u, bridge.count_log("Too many session request. request overflow. please check system setting"));
  EXPECT_EQ(4u, bridge.count_log("Too many session request."));
  EXPECT_EQ(1024u, bridge.count_log("Client session server main thread start"));

  // Sessions that end free their entries; the next connection is served.
  for (int i = 0; i < 8; ++i) ::close(silent[i]);
  ASSERT_TRUE(bridge.wait_log("Data receive error", 8));
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames);

  for (std::size_t i = 8; i < silent.size(); ++i) ::close(silent[i]);
  ASSERT_TRUE(bridge.wait_log("Data receive error", 1024, std::chrono::seconds(60)));
  EXPECT_EQ((Frames{"OK:1", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

}  // namespace
