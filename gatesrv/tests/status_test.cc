// The STATUS request of a running gatesrv: its figures move by exactly what
// a known sequence of requests moves them, a full session table and a busy
// pool show up where they should, and the process figures name the process.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <future>
#include <iterator>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "framing/four_byte_frame.h"
#include "testsupport/loopback.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using gatesrv_test::frame_with_length;
using Figures = std::map<std::string, std::string>;
using Frames = std::vector<std::string>;
using std::chrono::seconds;

double number(const Figures& figures, const std::string& name) {
  auto found = figures.find(name);
  return found == figures.end() ? -1 : std::stod(found->second);
}

// Waits until a fresh STATUS shows `name` at `value`.
bool figure_becomes(Bridge& bridge, const std::string& name, double value,
                    std::chrono::milliseconds limit = seconds(30)) {
  return testsupport::wait_until([&] { return bridge.figure(name) == value; }, limit);
}

TEST(GatesrvStatus, CountersMoveByExactlyTheRequestsSent) {
  Bridge bridge;
  bridge.use_sqlite(2);
  bridge.sql({"CREATE TABLE member (id INTEGER, name TEXT)", "INSERT INTO member VALUES (1, 'a')"});
  bridge.set("WriteCashe", "1");
  ASSERT_TRUE(bridge.start());
  const Figures before = bridge.status();
  ASSERT_FALSE(before.empty());

  const int selects = 3, cached_writes = 2;
  for (int i = 0; i < selects; ++i) {
    ASSERT_EQ((Frames{"OK:1", "OK;"}), bridge.request("SELECT,0,0,select count(*) from member").frames);
  }
  for (int i = 0; i < cached_writes; ++i) {
    ASSERT_EQ(Frames{"OK;"}, bridge.request("WRITE,,0,insert into member values (2, 'b')").frames);
  }
  // Malformed: a length above the maximum, a negative length, and a text
  // cut short by the client.
  const std::string malformed[] = {frame_with_length(5000, "x"), frame_with_length(-1, ""),
                                   frame_with_length(10, "SELE")};
  for (const std::string& bytes : malformed) {
    EXPECT_TRUE(bridge.raw_request(bytes, true).frames.empty());
  }
  EXPECT_EQ(Frames{"NG"}, bridge.request("HELLO,0,0,select 1").frames);
  // The cached writes run in the flush loop.
  ASSERT_TRUE(figure_becomes(bridge, "cache_executed_total", number(before, "cache_executed_total") + 2));
  ASSERT_TRUE(figure_becomes(bridge, "sessions_open", 0));

  const Figures after = bridge.status();
  struct Moved {
    const char* name;
    double by;
  } moved[] = {
      {"requests_select_total", selects},
      {"requests_write_cached_total", cached_writes},
      {"requests_write_direct_total", 0},
      {"requests_broken_total", 3},
      {"requests_unknown_total", 1},
      {"replies_ng_total", 1},
      {"sessions_started_total", selects + cached_writes + 3 + 1},
      {"sessions_refused_total", 0},
      // Answered: the SELECTs, the cached WRITEs and the unknown request.
      {"request_latency_seconds_count", selects + cached_writes + 1},
      {"request_latency_seconds_bucket:+Inf", selects + cached_writes + 1},
      {"cache_stored_total", cached_writes},
      {"cache_executed_total", cached_writes},
      {"cache_retries_total", 0},
      {"cache_bad_data_total", 0},
  };
  for (const Moved& m : moved) {
    EXPECT_EQ(number(before, m.name) + m.by, number(after, m.name)) << m.name;
  }
  EXPECT_EQ(bridge.process()->pid(), number(after, "process_id"));
  EXPECT_EQ("2001_4_13_A", after.at("version"));
  EXPECT_EQ(1, number(after, "write_cache"));
  EXPECT_EQ(2, number(after, "log_type"));
  EXPECT_GE(number(after, "sessions_peak"), 1);
  EXPECT_EQ(1, number(after, "groups"));
  EXPECT_EQ(2, number(after, "pool_configured:0"));
  EXPECT_EQ(2, number(after, "pool_logged_on:0"));
  EXPECT_EQ(2, number(after, "pool_idle:0"));
  EXPECT_EQ(0, number(after, "pool_in_use:0"));
  EXPECT_EQ(0, number(after, "cache_slots_in_use"));
  // The buckets are cumulative: in the order of their bounds (not of their
  // names), each holds at least the one below it, and +Inf holds every
  // request timed.
  const std::string bucket_prefix = "request_latency_seconds_bucket:";
  std::vector<std::pair<double, double>> buckets;  // bound, count
  for (const auto& [name, value] : after) {
    if (name.rfind(bucket_prefix, 0) != 0 || name.back() == 'f') continue;
    buckets.emplace_back(std::stod(name.substr(bucket_prefix.size())), std::stod(value));
  }
  ASSERT_GE(buckets.size(), 10u);
  std::sort(buckets.begin(), buckets.end());
  for (std::size_t i = 1; i < buckets.size(); ++i) {
    EXPECT_LT(buckets[i - 1].first, buckets[i].first);
    EXPECT_LE(buckets[i - 1].second, buckets[i].second) << "bucket " << buckets[i].first;
  }
  const double all_timed = number(after, "request_latency_seconds_bucket:+Inf");
  EXPECT_LE(buckets.back().second, all_timed);
  EXPECT_EQ(number(after, "request_latency_seconds_count"), all_timed);
  EXPECT_GT(all_timed, 0);
  EXPECT_GT(number(after, "request_latency_p99_seconds"), 0);
  EXPECT_LE(number(after, "request_latency_p50_seconds"), number(after, "request_latency_p99_seconds"));

  // A text that stays queued shows its age and its slot.
  bridge.set("StoreBadData", "0");
  ASSERT_EQ(Frames{"OK;"}, bridge.request("WRITE,,0,insert into missing_table values (1)").frames);
  ASSERT_TRUE(figure_becomes(bridge, "cache_retries_total", 1));
  EXPECT_EQ(1, bridge.figure("cache_slots_in_use"));
  ASSERT_TRUE(testsupport::wait_until([&] { return bridge.figure("cache_oldest_age_seconds") >= 1; }));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// Every request that took a session is counted exactly once: as broken, by
// its kind, or as refused with its reason; so the counts add up to the
// sessions.
TEST(GatesrvStatus, RefusedRequestsAreCountedByReasonAndTheCountsAddUp) {
  Bridge bridge;
  bridge.use_sqlite(1);
  ASSERT_TRUE(bridge.start());
  const Figures before = bridge.status();
  ASSERT_FALSE(before.empty());
  struct Case {
    const char* write_cache;  // nullptr: WriteCashe left out of the configuration
    std::string text;
    Frames frames;
    const char* counted;  // the figure it moves
  } cases[] = {
      {"0", "SELECT,0,0,select 1", {"OK:1", "OK;"}, "requests_select_total"},
      {"0", std::string("SELECT,0,0,select 1\0x", 21), {"NG"}, "requests_refused_total:nul_byte"},
      {"0", "SELECT,0,x,select 1", {"NG"}, "requests_refused_total:bad_group"},
      {"0", "SELECT,0,7,select 1", {"NG"}, "requests_refused_total:no_group"},
      {"0", "SELECT", {"NG"}, "requests_refused_total:data_broken"},
      {"0", "WRITE,,0,select 1", {"OK;"}, "requests_write_direct_total"},
      {"0", "WRITE,,x,select 1", {"NG"}, "requests_refused_total:bad_group"},
      {"1", "WRITE,,7,select 1", {"NG"}, "requests_refused_total:no_group"},
      {"1", "WRITE,,0,select 1", {"OK;"}, "requests_write_cached_total"},
      {"0", "HELLO", {"NG"}, "requests_unknown_total"},
      {nullptr, "SELECT,0,0,select 1", {"NG"}, "requests_refused_total:no_setting"},
  };
  std::map<std::string, double> expected;
  for (const Case& c : cases) {
    if (c.write_cache != nullptr) {
      bridge.set("WriteCashe", c.write_cache);
    } else {
      bridge.config().remove("WriteCashe");
    }
    EXPECT_EQ(c.frames, bridge.request(c.text).frames) << c.counted;
    expected[c.counted] += 1;
  }
  bridge.set("WriteCashe", "0");
  EXPECT_TRUE(bridge.raw_request(frame_with_length(-1, ""), true).frames.empty());
  expected["requests_broken_total"] += 1;
  ASSERT_TRUE(figure_becomes(bridge, "sessions_open", 0));

  const Figures after = bridge.status();
  const char* in_session[] = {
      "requests_broken_total", "requests_select_total", "requests_write_direct_total",
      "requests_write_cached_total", "requests_unknown_total",
      "requests_refused_total:nul_byte", "requests_refused_total:data_broken",
      "requests_refused_total:bad_group", "requests_refused_total:no_group",
      "requests_refused_total:no_setting"};
  double counted = 0;
  for (const char* name : in_session) {
    const double moved = number(after, name) - number(before, name);
    EXPECT_EQ(expected[name], moved) << name;
    counted += moved;
  }
  EXPECT_EQ(number(after, "sessions_started_total") - number(before, "sessions_started_total"),
            counted);
  EXPECT_EQ(std::size(cases) + 1, static_cast<std::size_t>(counted));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

TEST(GatesrvStatus, FullSessionTableShowsInTheFigures) {
  ASSERT_TRUE(gatesrv_test::raise_descriptor_limit(1200)) << "the test needs more than 1200 descriptors";
  Bridge bridge;
  bridge.use_sqlite(1);
  bridge.set("gsv_reply_timeout", "0");
  ASSERT_TRUE(bridge.start());
  std::vector<int> busy = bridge.busy_sessions(1024, "SELECT,0,0,select 1");
  ASSERT_EQ(1024u, busy.size());
  ASSERT_TRUE(figure_becomes(bridge, "sessions_open", 1024, seconds(60)));
  EXPECT_TRUE(bridge.request("SELECT,0,0,select 1").closed_early);
  Figures full = bridge.status();
  EXPECT_EQ(1, number(full, "sessions_refused_total"));
  EXPECT_EQ(1, number(full, "requests_refused_total:too_many_sessions"));
  EXPECT_EQ(1024, number(full, "sessions_peak"));
  EXPECT_EQ(1024, number(full, "sessions_started_total"));
  for (int fd : busy) ::close(fd);
  ASSERT_TRUE(figure_becomes(bridge, "sessions_open", 0, seconds(60)));
  EXPECT_EQ(1024, bridge.figure("requests_select_total"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// The group's only connection is held by a client that does not read its
// large result; a second request waits for it and is served once the first
// client reads.
TEST(GatesrvStatus, WaitForABusyPoolIsCounted) {
  Bridge bridge;
  bridge.use_sqlite(1);
  bridge.sql({"CREATE TABLE member (id INTEGER)", "INSERT INTO member VALUES (1)"});
  ASSERT_TRUE(bridge.start());
  const std::string large =
      "SELECT,01,0,with recursive c(x) as (select 1 union all select x + 1 from c where x < 20000) "
      "select x, substr(hex(zeroblob(500)), 1, 1000) from c";
  ASSERT_TRUE(figure_becomes(bridge, "pool_idle:0", 1));  // logged on
  int holder = testsupport::connect_loopback(bridge.client_port());
  ASSERT_GE(holder, 0);
  ASSERT_TRUE(testsupport::send_all(holder, framing::four_byte_frame(large)));
  ASSERT_TRUE(figure_becomes(bridge, "pool_in_use:0", 1));
  const double waits = bridge.figure("pool_waits_total:0");

  auto second = std::async(std::launch::async,
                           [&] { return bridge.request("SELECT,0,0,select count(*) from member"); });
  ASSERT_TRUE(figure_becomes(bridge, "pool_waiting:0", 1));
  EXPECT_EQ(waits + 1, bridge.figure("pool_waits_total:0"));
  EXPECT_EQ(0, bridge.figure("pool_idle:0"));
  gatesrv_test::Reply held = gatesrv_test::read_reply(holder, seconds(120));
  ::close(holder);
  gatesrv_test::Reply waited = second.get();
  EXPECT_EQ(20001u, held.frames.size());
  EXPECT_EQ((Frames{"OK:1", "OK;"}), waited.frames);

  // The connection goes back to the pool just after the final reply.
  EXPECT_TRUE(figure_becomes(bridge, "pool_idle:0", 1));
  Figures after = bridge.status();
  EXPECT_EQ(0, number(after, "pool_waiting:0"));
  EXPECT_EQ(waits + 1, number(after, "pool_waits_total:0"));
  EXPECT_EQ(0, number(after, "pool_wait_failures_total:0"));
  EXPECT_GT(number(after, "pool_wait_seconds_total:0"), 0);
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

}  // namespace
