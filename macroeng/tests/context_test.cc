// File contexts and areas running out and being reused, and several slots
// running scripts at once against the shared area.
#include <algorithm>
#include <string>
#include <vector>

#include "dialhub_daemon.h"
#include "engine_fixture.h"
#include "macroeng.h"
#include "testsupport/wait.h"

namespace macroeng_test {
namespace {

using ContextTest = EngineTest;
using Lines = std::vector<std::string>;

TEST_F(ContextTest, RecursiveCallsUseUpTheContextsAndReleaseThem) {
  std::string path = script("deep.mac", "PROC main\n{\nCALL main\nDISPLAY 1\n}\n");
  run(path);
  // One context for the file, fifteen clones; the sixteenth CALL finds none
  // and ends its caller, the others go on after their CALL.
  EXPECT_EQ(count("call start"), 16);
  EXPECT_EQ(count("memory duplicate error"), 1);
  EXPECT_EQ(displayed().size(), 15u);

  clear_log();
  run(path);  // every context was released
  EXPECT_EQ(count("memory duplicate error"), 1);
  EXPECT_EQ(displayed().size(), 15u);
}

TEST_F(ContextTest, SeventeenthRunFindsNoContextWhileSixteenHoldOne) {
  DialhubDaemon daemon(DialhubDaemon::Mode::kHold, 16);
  env_.set("NumDaemonConfig", "1");
  env_.set("01_Daemon_Name", "dialhub");
  env_.set("01_Daemon_Active", "1");
  env_.set("01_Daemon_Host", "127.0.0.1");
  env_.set("01_Daemon_Port", std::to_string(daemon.port()));
  std::string hold = script("hold.mac", "PROC main\n{\nOFF_HOOK\nDISPLAY 1\n}\n");
  std::vector<int> slots;
  for (int i = 0; i < 16; ++i) {
    int slot = scr_func(hold.c_str());
    ASSERT_GE(slot, 0);
    scr_func_set_value(slot, "rgs_channel", std::to_string(i).c_str());
    ASSERT_EQ(scr_func_run(slot), 0);
    slots.push_back(slot);
  }
  ASSERT_TRUE(testsupport::wait_until([&] { return daemon.accepted() == 16; }));

  int extra = run(hold);
  EXPECT_EQ(count("Function found"), 16);
  EXPECT_EQ(count("New file " + hold + " start"), 17);
  EXPECT_EQ(displayed().size(), 0u);

  daemon.release();
  for (int slot : slots) EXPECT_TRUE(wait_slot_end(slot));
  std::vector<std::string> shown = messages("subscrips");
  // DISPLAY lines of different slots interleave: count the results alone.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "1"), 16);
  daemon.join();
  std::vector<std::string> received = daemon.received();
  ASSERT_EQ(received.size(), 16u);
  std::vector<bool> seen(16, false);
  for (const std::string& bytes : received) {
    ASSERT_EQ(bytes.size(), 32u);
    int channel = static_cast<unsigned char>(bytes[16]);
    ASSERT_LT(channel, 16);
    seen[channel] = true;
  }
  EXPECT_EQ(seen, std::vector<bool>(16, true));

  clear_log();
  EXPECT_EQ(extra, 16);
  run(script("after.mac", "PROC main\n{\nDISPLAY 5\n}\n"));
  EXPECT_EQ(displayed(), (Lines{"5"}));
}

TEST_F(ContextTest, SharedAreaHoldsAtMost256Names) {
  Lines names;
  for (int i = 0; i < 255; ++i) names.push_back("SHARED s" + std::to_string(i));
  names.push_back("DISPLAY 1");
  run_main(names);
  EXPECT_EQ(displayed(), (Lines{"1"}));
  clear_log();
  // One record left: names declared before keep theirs, t takes the last one
  // and u finds none, which ends the run.
  run_main({"SHARED s0", "SHARED t", "SHARED s254", "DISPLAY 3", "SHARED u", "DISPLAY 2"});
  EXPECT_EQ(displayed(), (Lines{"3"}));
  EXPECT_TRUE(logged("Global Storage u, VALUE, SHARED"));
}

TEST_F(ContextTest, SharedDeclarationReusesTheRecordOfItsNameAndType) {
  run_main({"SHARED k", "k = 5", "SHARED k", "DISPLAY k", "SHARED k$", "k$ = \"text\"",
            "SHARED k$", "r$ = k$", "DISPLAY 1"});
  EXPECT_EQ(displayed(), (Lines{"5", "1"}));
  EXPECT_EQ(count("Create (k) "), 1);
  EXPECT_EQ(count("Create (k$) "), 1);
  EXPECT_TRUE(logged("Result of String expression = (text)"));
  clear_log();
  // The next run's declaration finds the record with the value it holds.
  run_main({"SHARED k", "DISPLAY k"});
  EXPECT_EQ(displayed(), (Lines{"5"}));
  EXPECT_FALSE(logged("Create (k) "));
}

TEST_F(ContextTest, SharedHidesGlobalAndGlobalHidesLocal) {
  run_main({"l = 3", "GLOBAL l", "l = 4", "DISPLAY l", "DISPLAY s", "SHARED s", "s = 1", "DISPLAY s"},
           [](int slot) { scr_func_set_value(slot, "s", "2"); });
  // Lookups search shared, then global, then local: after GLOBAL l the
  // assignment and DISPLAY reach the global l, after SHARED s the shared s.
  EXPECT_EQ(displayed(), (Lines{"4", "2", "1"}));
  clear_log();
  run_main({"DISPLAY s"}, [](int slot) { scr_func_set_value(slot, "s", "9"); });
  EXPECT_EQ(displayed(), (Lines{"1"}));  // the shared s outlives the run
}

TEST_F(ContextTest, SlotsRunAtOnceAgainstTheSharedArea) {
  run_main({"SHARED base", "base = 100", "SHARED name$", "name$ = \"shared\""});
  std::string body =
      "PROC main\n{\nSHARED mine\nFOR i = 1 TO 20\ng = base + i + own\nr$ = name$ + \"!\"\n"
      "NEXT\nDISPLAY g\n}\n";
  std::string path = script("many.mac", body);
  std::vector<int> slots;
  for (int i = 0; i < 8; ++i) {
    int slot = scr_func(path.c_str());
    ASSERT_GE(slot, 0);
    scr_func_set_value(slot, "own", std::to_string(i).c_str());
    slots.push_back(slot);
  }
  for (int slot : slots) ASSERT_EQ(scr_func_run(slot), 0);
  // Variables set while the scripts run go to each slot's own area.
  for (int slot : slots) scr_func_set_value(slot, "late", "1");
  for (int slot : slots) EXPECT_TRUE(wait_slot_end(slot));

  // DISPLAY lines of different slots interleave: take the results alone.
  std::vector<std::string> shown;
  for (const std::string& message : messages("subscrips")) {
    if (message != "DISPLAY g") shown.push_back(message);
  }
  ASSERT_EQ(shown.size(), 8u);
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back(std::to_string(120 + i) + ".000000");
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(count("Result of String expression = (shared!)"), 8 * 20 + 0);
}

}  // namespace
}  // namespace macroeng_test
