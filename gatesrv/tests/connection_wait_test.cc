// Waiting for a released connection: a waiter is woken by a release of its
// group (long before its polling interval would end), not by a release of
// another group or one that happened before it began to wait; and through a
// running gatesrv, sessions sharing one connection are all served.
#include "connection_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "bridge_harness.h"
#include "dblink.h"
#include "testsupport/config_env.h"
#include "testsupport/odbc_env.h"
#include "testsupport/wait.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A polling interval far longer than the wait bound of the test: only a
// wake-up can end the wait in time.
constexpr milliseconds kLongPoll = seconds(90);

// Waits until `count` requests sleep in a wait for `group`.
bool asleep(int group, int count) {
  return testsupport::wait_until([&] { return gatesrv::waiters_asleep(group) == count; },
                                 seconds(30));
}

TEST(ConnectionWait, ReleaseOfTheGroupWakesTheWaiterAtOnce) {
  for (bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "released before the wait began" : "released while waiting");
    gatesrv::ConnectionWaiter waiter(7);
    if (release_first) gatesrv::connection_released(7);
    auto woken = std::async(std::launch::async, [&] { return waiter.wait(kLongPoll); });
    if (!release_first) {
      ASSERT_TRUE(asleep(7, 1));
      gatesrv::connection_released(7);
    }
    ASSERT_EQ(std::future_status::ready, woken.wait_for(seconds(30)));
    EXPECT_TRUE(woken.get());
  }
}

TEST(ConnectionWait, EveryWaiterOfTheGroupIsWokenByItsOwnRelease) {
  // Three sessions wait for group 3; each release hands one connection over.
  // As in a session, a waiter leaves the queue once its wait is over, so a
  // later release goes to another one.
  auto session = [] {
    gatesrv::ConnectionWaiter waiter(3);
    return waiter.wait(kLongPoll);
  };
  auto wa = std::async(std::launch::async, session);
  auto wb = std::async(std::launch::async, session);
  auto wc = std::async(std::launch::async, session);
  ASSERT_TRUE(asleep(3, 3));
  for (int i = 0; i < 3; ++i) gatesrv::connection_released(3);
  for (auto* w : {&wa, &wb, &wc}) {
    ASSERT_EQ(std::future_status::ready, w->wait_for(seconds(30)));
    EXPECT_TRUE(w->get());
  }
}

TEST(ConnectionWait, OtherGroupsAndEarlierReleasesDoNotEndTheWait) {
  gatesrv::connection_released(5);  // nobody waits yet: nothing is kept
  gatesrv::ConnectionWaiter waiter(5);
  gatesrv::connection_released(6);
  EXPECT_FALSE(waiter.wait(milliseconds(50)));
  // The waiter still works after a timed-out wait.
  gatesrv::connection_released(5);
  EXPECT_TRUE(waiter.wait(kLongPoll));
  // That release is used up: the next wait times out again.
  EXPECT_FALSE(waiter.wait(milliseconds(50)));
}

}  // namespace

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;

// Many sessions share the only connection of the group: each request that
// finds it busy waits, gets it when the holder releases it, and is answered
// in full. None gives up and none is answered twice.
TEST(ConnectionWaitBridge, SessionsTakeTurnsOnTheOnlyConnection) {
  Bridge bridge;
  bridge.use_sqlite(1);
  bridge.sql({"CREATE TABLE member (id INTEGER, name TEXT)",
              "INSERT INTO member VALUES (1, 'alpha'), (2, 'beta')"});
  ASSERT_TRUE(bridge.start());
  constexpr int kClients = 6;
  constexpr int kRequests = 8;
  std::vector<std::future<std::vector<Frames>>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [&bridge] {
      std::vector<Frames> replies;
      for (int i = 0; i < kRequests; ++i) {
        replies.push_back(bridge.request("SELECT,01,0,select id,name from member order by id").frames);
      }
      return replies;
    }));
  }
  for (auto& client : clients) {
    ASSERT_EQ(std::future_status::ready, client.wait_for(std::chrono::seconds(150)));
    for (const Frames& frames : client.get()) {
      EXPECT_EQ((Frames{"OK:1,alpha", "OK:2,beta", "OK;"}), frames);
    }
  }
  EXPECT_EQ(0u, bridge.count_log("Fatal Eror"));
}

}  // namespace

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Unit level: one release wakes the oldest waiter alone.
TEST(ConnectionWaitOrder, ReleaseGoesToTheOldestWaiterOnly) {
  gatesrv::ConnectionWaiter oldest(11), middle(11), youngest(11);
  EXPECT_TRUE(oldest.oldest());
  EXPECT_FALSE(middle.oldest());
  auto wo = std::async(std::launch::async, [&] { return oldest.wait(seconds(90)); });
  auto wm = std::async(std::launch::async, [&] { return middle.wait(milliseconds(300)); });
  auto wy = std::async(std::launch::async, [&] { return youngest.wait(milliseconds(300)); });
  ASSERT_TRUE(testsupport::wait_until([] { return gatesrv::waiters_asleep(11) == 3; }, seconds(30)));
  gatesrv::connection_released(11);
  ASSERT_EQ(std::future_status::ready, wo.wait_for(seconds(30)));
  EXPECT_TRUE(wo.get());
  EXPECT_FALSE(wm.get());
  EXPECT_FALSE(wy.get());
}

// With the group's only connection held, four requests queue one after
// another (the last one arriving while the others wait, so it must not take
// the connection first); each takes the connection in arrival order as the
// one before releases it.
TEST(ConnectionWaitOrder, ReleasedConnectionGoesToTheOldestWaiter) {
  testsupport::ConfigEnv config;
  config.set("log_type", "1");
  testsupport::OdbcEnv odbc;
  odbc.add_sqlite_dsn("order_db");
  constexpr int kGroup = 4;
  ASSERT_GE(sub_logon_ex("order_db", "", "", kGroup), 0);
  int held = gatesrv::acquire_connection(kGroup, seconds(60), milliseconds(100));
  ASSERT_GE(held, 0);

  constexpr int kWaiters = 4;
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&, w] {
      int connection = gatesrv::acquire_connection(kGroup, seconds(60), milliseconds(100));
      {
        std::lock_guard<std::mutex> hold(order_mutex);
        order.push_back(connection >= 0 ? w : -1);
      }
      if (connection >= 0) {
        ASSERT_EQ(0, sub_SQLalloc(connection, "select 1"));
        gatesrv::release_connection(connection, kGroup);
      }
    });
    // The next one starts only once this one waits in the queue.
    ASSERT_TRUE(testsupport::wait_until(
        [&] { return gatesrv::waiters_asleep(kGroup) == w + 1; }, seconds(30)));
  }
  ASSERT_EQ(0, sub_SQLalloc(held, "select 1"));
  gatesrv::release_connection(held, kGroup);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), order);
}

}  // namespace
