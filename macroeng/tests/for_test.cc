// FOR and NEXT: counting, stepping down, skipped loops, nesting, a blank line
// after FOR, NEXT without FOR, an end raised inside the body, and head errors.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "macroeng.h"

namespace macroeng_test {
namespace {

using ForTest = EngineTest;
using Lines = std::vector<std::string>;

// One script and what it must produce; run_main supplies the braces of main around the body.
struct LoopCase {
  Lines body;
  Lines shown;          // DISPLAY results in order
  std::string message;  // a message the case must log (empty: none checked)
};

// The start value displays as written ("1"), stepped ones with six decimals. A finished loop
// leaves its variable one step past the end (1 TO 3 gives 4.000000), a skipped one at its start
// value (5). The end is evaluated again at NEXT: raising n from 2 to 3 in the body adds a third
// pass.
TEST_F(ForTest, Loops) {
  const std::vector<LoopCase> cases = {
      {{"FOR i = 1 TO 3", "DISPLAY i", "NEXT", "DISPLAY i"},
       {"1", "2.000000", "3.000000", "4.000000"}, ""},
      {{"for i = 3 to 1 step -1", "DISPLAY i", "next i"}, {"3", "2.000000", "1.000000"}, ""},
      {{"FOR i = 5 TO 1", "DISPLAY 99", "NEXT", "DISPLAY i"}, {"5"}, ""},
      {{"FOR i = 1 TO 0 STEP 0", "DISPLAY i", "NEXT", "DISPLAY 7"}, {"1", "7"}, ""},
      {{"FOR i = 1 TO 2", "FOR j = 1 TO 2", "DISPLAY i*10+j", "NEXT", "NEXT"},
       {"11.000000", "12.000000", "21.000000", "22.000000"}, ""},
      {{"FOR i = 5 TO 1", "FOR j = 1 TO 2", "DISPLAY 1", "NEXT", "DISPLAY 2", "NEXT", "DISPLAY 3"},
       {"3"}, ""},
      {{"FOR i = 1 TO 2", "", "   ", "DISPLAY i", "NEXT"}, {"1", "2.000000"}, ""},
      {{"n = 2", "FOR i = 1 TO n", "DISPLAY i", "IF i == 1 THEN", "n = 3", "ENDIF", "NEXT"},
       {"1", "2.000000", "3.000000"}, ""},
      {{"FOR i = 1 TO 3", "DISPLAY i", "RETURN", "NEXT", "DISPLAY 9"}, {"1"}, "return!!"},
      {{"NEXT", "DISPLAY 1"}, {}, ""},
      {{"FOR i = 5 TO 1", "DISPLAY 1"}, {}, ""},
      {{"FOR i = TOTAL TO 3", "DISPLAY 1"}, {}, "1: Data Formura Edit Error"},
      {{"FOR i 1 TO 3", "DISPLAY 1"}, {}, "FOR syntax error"},
      {{"FOR i = 1 3", "DISPLAY 1"}, {}, "for syntax error 2 "},
      {{"FOR i = 1 TO 3 STEP", "DISPLAY 1"}, {}, "1: Data Formura Edit Error"},
  };
  for (const LoopCase& c : cases) {
    // Without this, the results and messages of the previous case would still be found.
    clear_log();
    run_main(c.body);
    EXPECT_EQ(displayed(), c.shown) << c.body[0];
    if (!c.message.empty()) {
      EXPECT_TRUE(logged(c.message)) << c.body[0];
    }
  }
}

// The outer NEXT must pass over the finished j loop on its way back to FOR i; stopping at the
// nearest FOR would restart j.
TEST_F(ForTest, NextWalksBackOverNestedLoopsAndTracesLines) {
  run_main({"FOR i = 1 TO 2", "FOR j = 1 TO 1", "NEXT", "DISPLAY i", "NEXT"});
  EXPECT_EQ(displayed(), (Lines{"1", "2.000000"}));
  EXPECT_TRUE(logged("NEXT FOUND"));
  EXPECT_TRUE(logged("FOR FOUND"));
  EXPECT_TRUE(logged("1: (DISPLAY i)"));
  // num is the value after the step: 1 + 1, still within the end of 2.
  EXPECT_TRUE(logged("FOR VALUE = i, initial=1, end=2, step=1, num=2.000000"));
}

TEST_F(ForTest, NextOnTheLastLineOfTheText) {
  // No closing brace follows NEXT, but its line feed is needed, since an unterminated last line is
  // not read.
  run(script("end.mac", "PROC main\n{\nFOR i = 1 TO 2\nDISPLAY i\nNEXT\n"));
  EXPECT_EQ(displayed(), (Lines{"1", "2.000000"}));
}

// g already exists in the global area, so FOR must step that record: 1, 2, then 3 past the end.
// Had the loop made a variable of main's own, show would display the host's 0.
TEST_F(ForTest, LoopVariableInTheGlobalAreaIsStepped) {
  // The body closes main itself and opens show, whose closing brace is the one run_main adds.
  run_main({"FOR g = 1 TO 2", "NEXT", "CALL show", "}", "PROC show", "{", "DISPLAY g"},
           [](int slot) { scr_func_set_value(slot, "g", "0"); });
  EXPECT_EQ(displayed(), (Lines{"3.000000"}));
}

}  // namespace
}  // namespace macroeng_test
