// Script slots and the four exports: claiming, running, freeing and reusing
// slots, and variables handed in by the host.
#include <vector>

#include "engine_fixture.h"
#include "macroeng.h"
#include "testsupport/wait.h"

namespace macroeng_test {
namespace {

using SlotTest = EngineTest;

// Claims hand out slots 0 to 31 in order and a further claim gets -1. A claimed slot stays taken
// until its script has been run and has ended.
TEST_F(SlotTest, ThirtyThreeClaimsAndReuseOfAnEndedSlot) {
  std::string waiting = script("wait.mac", "PROC main\n{\nDISPLAY 1\n}\n");
  std::vector<int> slots;
  for (int i = 0; i < 32; ++i) slots.push_back(scr_func(waiting.c_str()));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(slots[i], i);
  EXPECT_EQ(scr_func(waiting.c_str()), -1);

  // Ending slot 5 alone leaves one free slot, so the next claim must return 5 and the one after it
  // must fail again.
  ASSERT_EQ(scr_func_run(5), 0);
  ASSERT_TRUE(wait_slot_end(5));
  EXPECT_EQ(scr_func(waiting.c_str()), 5);
  EXPECT_EQ(scr_func(waiting.c_str()), -1);
  // Waiting scripts do not end by themselves; running all of them frees the slots before the test
  // finishes.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(scr_func_run(i), 0);
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(wait_slot_end(i));
  // Slot 5 ended twice, once alone and once with the other slots.
  EXPECT_EQ(count("Quitting thread 5"), 2);
}

// Valid slots are 0 to 31, so -1 and 32 lie just outside. A slot in range is refused as well while
// nobody has claimed it, both for running and for setting variables.
TEST_F(SlotTest, RunRefusesBadAndFreeSlots) {
  EXPECT_EQ(scr_func_run(-1), -1);
  EXPECT_EQ(scr_func_run(32), -1);
  EXPECT_EQ(scr_func_run(0), -1);  // free
  EXPECT_EQ(scr_func_set_value(0, "x", "1"), -1);
  EXPECT_EQ(scr_func_set_string(40, "x$", "1"), -1);
  int slot = scr_func(script("a.mac", "PROC main\n{\n}\n").c_str());
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(scr_func_set_value(slot, nullptr, "1"), -1);
  EXPECT_EQ(scr_func_set_value(slot, "x", nullptr), -1);
  EXPECT_EQ(scr_func_run(slot), 0);
  EXPECT_EQ(scr_func_run(slot), 0);  // a second call changes nothing
  EXPECT_TRUE(wait_slot_end(slot));
  // The start line is written once per claim, so the repeated run call started no second wait
  // loop.
  EXPECT_EQ(count("Macro Processor Initial wait loop Start"), 1);
  EXPECT_EQ(scr_func(nullptr), -1);
  EXPECT_EQ(scr_func(std::string(1156, 'a').c_str()), -1);
}

// The callback sets the variables after the claim and before the run. A number and a string may
// share a name: DISPLAY both finds 5, while s$ = both finds text. For a number set twice the first
// value is the one read, so twice shows 1.
TEST_F(SlotTest, HostVariablesReachTheScript) {
  run_main({"DISPLAY rgs_channel", "x$ = words$", "DISPLAY twice", "DISPLAY rgs_channel * 2",
            "DISPLAY both", "s$ = both"},
           [](int slot) {
             EXPECT_EQ(scr_func_set_string(slot, "both", "text"), 0);
             EXPECT_EQ(scr_func_set_value(slot, "both", "5"), 0);
             EXPECT_EQ(scr_func_set_value(slot, "rgs_channel", "3"), 0);
             EXPECT_EQ(scr_func_set_string(slot, "  words$", "  first second"), 0);
             EXPECT_EQ(scr_func_set_value(slot, "twice", "1"), 0);
             EXPECT_EQ(scr_func_set_value(slot, "twice", "2"), 0);
           });
  // A host number displays as it was handed in (3); a computed one gets six decimals (3 * 2 gives
  // 6.000000).
  EXPECT_EQ(displayed(), (std::vector<std::string>{"3", "1", "6.000000", "5"}));
  // Blanks around the name and before the text are dropped, and the expression takes the text up
  // to the next blank.
  EXPECT_TRUE(logged("Result of String expression = (first)"));
  EXPECT_TRUE(logged("Result of String expression = (text)"));
}

// The names v0 to v255 fill the area; v256 is the first one refused.
TEST_F(SlotTest, GlobalAreaHoldsAtMost256Records) {
  int slot = scr_func(script("a.mac", "PROC main\n{\n}\n").c_str());
  ASSERT_GE(slot, 0);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(scr_func_set_value(slot, std::string("v").append(std::to_string(i)).c_str(), "1"), 0);
  }
  EXPECT_EQ(scr_func_set_value(slot, "v256", "1"), -1);
  EXPECT_EQ(scr_func_set_value(slot, std::string(256, 'n').c_str(), "1"), -1);
  // The slot is still claimed and waiting, so it has to run to its end to become free.
  scr_func_run(slot);
  EXPECT_TRUE(wait_slot_end(slot));
}

// A bad path or content does not make the claim fail; the error is logged once the slot runs, and
// the slot then ends like after a normal script.
TEST_F(SlotTest, MissingEmptyAndProcedurelessFilesEndTheSlot) {
  int slot = run(env_.dir().file("missing.mac"));
  EXPECT_TRUE(logged("File " + env_.dir().file("missing.mac") + " open error"));
  EXPECT_EQ(scr_func(env_.dir().file("missing.mac").c_str()), slot);  // free again
  // The claim above took the slot again, so it must be run once more to free it for the runs
  // below.
  scr_func_run(slot);
  ASSERT_TRUE(wait_slot_end(slot));

  clear_log();
  run(script("empty.mac", ""));
  EXPECT_TRUE(logged("Function Name not found"));

  clear_log();
  run(script("other.mac", "PROC other\n{\nDISPLAY 1\n}\n"));
  EXPECT_TRUE(logged("Function Name not found"));
  EXPECT_TRUE(displayed().empty());

  clear_log();
  run("");
  EXPECT_TRUE(logged("File name not present "));
  clear_log();
  run(env_.dir().path());  // a folder is no script
  EXPECT_TRUE(logged("File " + env_.dir().path() + " open error"));
}

TEST_F(SlotTest, RunStartsPromptlyAfterALateRunCall) {
  int slot = scr_func(script("a.mac", "PROC main\n{\nDISPLAY 7\n}\n").c_str());
  ASSERT_GE(slot, 0);
  // The start line appears before any run call, which proves that the script's thread is already
  // waiting when the run call comes.
  ASSERT_TRUE(testsupport::wait_until([&] { return logged("Macro Processor Initial wait loop Start"); }));
  EXPECT_FALSE(logged("Quitting thread 0"));
  ASSERT_EQ(scr_func_run(slot), 0);
  ASSERT_TRUE(wait_slot_end(slot));
  EXPECT_EQ(displayed(), std::vector<std::string>{"7"});
}

}  // namespace
}  // namespace macroeng_test
