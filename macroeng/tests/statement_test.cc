// The statement loop: braces, comments, keywords matched by prefix, IF/ELSE/
// ENDIF with the skip that does not count nesting, assignments, RETURN,
// CALL and EXECUTE scoping, and the script file format.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "macroeng.h"

namespace macroeng_test {
namespace {

using StatementTest = EngineTest;
using Lines = std::vector<std::string>;

// Braces are counted: the inner pair raises the depth to 2 and back to 1, so DISPLAY 2 still runs.
// The outer brace brings it to 0 and ends the procedure before DISPLAY 3. A statement ahead of the
// first brace is a syntax error.
TEST_F(StatementTest, BracesAndComments) {
  run(script("a.mac", "# leading comment\nPROC main\n# before the brace\n{\n  {\n  DISPLAY 1\n  }\n"
                      "DISPLAY 2\n}\nDISPLAY 3\n"));
  EXPECT_EQ(displayed(), (Lines{"1", "2"}));
  EXPECT_EQ(count("gone outside of kakko"), 1);
  EXPECT_TRUE(logged("kakko = 2"));

  clear_log();
  run(script("b.mac", "PROC main\nDISPLAY 1\n{\nDISPLAY 2\n}\n"));
  EXPECT_TRUE(logged("1:Syntax Error"));
  EXPECT_TRUE(displayed().empty());
}

// Both runs use the same body, whose surplus second ENDIF shows whether the IF counter was lowered
// on the way.
TEST_F(StatementTest, IfElseEndif) {
  Lines body = {"IF x == 1 THEN", "DISPLAY 1", "ELSE", "DISPLAY 2", "ENDIF", "ENDIF", "DISPLAY 3"};
  run_main(body, [](int slot) { scr_func_set_value(slot, "x", "1"); });
  // THEN branch; ELSE skips past the ENDIF without lowering the IF counter,
  // so the second ENDIF is still matched.
  EXPECT_EQ(displayed(), (Lines{"1", "3"}));
  EXPECT_FALSE(logged("endif without if "));

  clear_log();
  run_main(body, [](int slot) { scr_func_set_value(slot, "x", "2"); });
  // ELSE branch; its ENDIF lowers the counter, the second ENDIF has no IF.
  EXPECT_EQ(displayed(), (Lines{"2"}));
  EXPECT_TRUE(logged("seek endif or else "));
  EXPECT_TRUE(logged("data found "));
  EXPECT_TRUE(logged("endif without if "));
}

// The skip from the false outer IF stops at the inner ELSE, so DISPLAY 3 runs. The first ENDIF
// then closes the outer IF and DISPLAY 4 runs; the second finds no open IF and ends the procedure
// before DISPLAY 5.
TEST_F(StatementTest, FalseIfSkipStopsAtTheFirstElseOrEndif) {
  run_main({"IF 1 == 2 THEN", "DISPLAY 1", "IF 1 == 1 THEN", "DISPLAY 2", "ELSE", "DISPLAY 3",
            "ENDIF", "DISPLAY 4", "ENDIF", "DISPLAY 5"});
  EXPECT_EQ(displayed(), (Lines{"3", "4"}));
  EXPECT_TRUE(logged("endif without if "));

  clear_log();
  run_main({"ENDIF", "DISPLAY 1"});
  EXPECT_TRUE(logged("endif without if "));
  EXPECT_TRUE(displayed().empty());

  clear_log();
  // A skip that finds no ELSE or ENDIF before the text runs out ends the procedure with this
  // error.
  run_main({"IF 1 == 2 THEN", "DISPLAY 1"});
  EXPECT_TRUE(logged("Error nfind == 0 "));
  clear_log();
  // Here the condition is true, so it is the ELSE that starts the skip and finds no ENDIF.
  run_main({"IF 1 == 1 THEN", "ELSE", "DISPLAY 1"});
  EXPECT_TRUE(logged("Error nfind == 0 "));
  EXPECT_TRUE(displayed().empty());
}

// A keyword needs no blank after it, so callcount = 3 calls a procedure named count instead of
// assigning. That missing procedure does not stop the caller, but the mixed-case Display is no
// keyword and does, so DISPLAY 3 is not reached.
TEST_F(StatementTest, KeywordsMatchByPrefixInOneCase) {
  run_main({"callcount = 3", "DISPLAY 1", "on_hook   ", "Display 2", "DISPLAY 3"});
  EXPECT_TRUE(logged("CALL FUNCTION: (count)"));
  EXPECT_TRUE(logged("rgs_channel not found"));
  EXPECT_TRUE(logged("2:Syntax Error (Display 2)"));
  EXPECT_EQ(displayed(), (Lines{"1"}));

  clear_log();
  // elsewhere counts as ELSE, even with no IF open, and skips to the endif.
  run_main({"elsewhere = 1", "DISPLAY 1", "endif", "DISPLAY 2"});
  EXPECT_EQ(displayed(), (Lines{"2"}));

  clear_log();
  // Taken as IF: after the syntax error the text is still searched for an ELSE or ENDIF, hence two
  // messages.
  run_main({"iffy = 2", "DISPLAY 1"});
  EXPECT_TRUE(logged("if: syntax error"));
  EXPECT_TRUE(logged("Error nfind == 0 "));

  clear_log();
  // Taken as FOR with the rest as its head, which has no TO.
  run_main({"format = 1", "DISPLAY 1"});
  EXPECT_TRUE(logged("for syntax error 2 "));
  EXPECT_TRUE(displayed().empty());

  clear_log();
  // None of these statements ends the procedure, as the final DISPLAY shows.
  run_main({"PLAY x", "RECORD", "DTMF 1", "ENDFOR", "endfor", "DISPLAY 1"});
  EXPECT_TRUE(logged("sub_src_play"));
  EXPECT_TRUE(logged("sub_src_record"));
  EXPECT_TRUE(logged("sub_get_dtmf"));
  EXPECT_EQ(displayed(), (Lines{"1"}));
}

// A statement and the message it must log; the table for CALL and EXECUTE errors uses it too.
struct AssignmentCase {
  std::string line;
  std::string message;
};

// Each line is followed by DISPLAY 1, which must not run. RETURN 5 is no error but ends the
// procedure in the same way.
TEST_F(StatementTest, AssignmentErrorsEndTheProcedure) {
  const std::vector<AssignmentCase> cases = {
      {"x = 1 = 2", "Equal Sign appears multi times"},
      {"x y = 1", "Left operand must have value name"},
      {"x =", "4:Syntax Error x ="},
      {"x = y + 1", "6:Syntax Error x = y + 1 "},
      {"x = x + 1", "6:Syntax Error x = x + 1 "},
      {"x$ = y$", "5:Syntax Error x$ = y$ "},
      {std::string(240, 'n') + " = 1", "Value name too long (over 239 characters)"},
      {"PROC other", "2:Syntax Error (PROC other)"},
      {"RETURN 5", "return!!"},
  };
  for (const AssignmentCase& c : cases) {
    clear_log();
    run_main({c.line, "DISPLAY 1"});
    EXPECT_TRUE(logged(c.message)) << c.line;
    EXPECT_TRUE(displayed().empty()) << c.line;
  }
  clear_log();
  // The longest name accepted, one character below the 240 refused in the table.
  run_main({std::string(239, 'n') + " = 4", "DISPLAY " + std::string(239, 'n')});
  EXPECT_EQ(displayed(), (Lines{"4"}));
}

// A called procedure has its own variables: sub sets y to 2, yet main still reads 1. The global g
// is shared, even with a procedure in another file: 5 in main, 6 after sub, 7 after helper.
TEST_F(StatementTest, CallAndExecuteScoping) {
  script("other.mac", "PROC helper\n{\ng = 7\nDISPLAY y\n}\n");
  std::string main = script("main.mac",
                            "PROC main\n{\ny = 1\nGLOBAL g\ng = 5\nCALL \"sub\"\nDISPLAY y\n"
                            "DISPLAY g\nEXECUTE \"" + env_.dir().file("other.mac") +
                            "\" , helper\nDISPLAY g\nCALL missing\nEXECUTE " +
                            env_.dir().file("none.mac") + ",x\nDISPLAY 9\n}\n"
                            "PROC sub\n{\ny = 2\ng = 6\nDISPLAY y\n}\n");
  run(main);
  // helper cannot see main's y, so its DISPLAY gives the error text. The missing procedure and the
  // missing file end just their own calls, so main goes on to 9.
  EXPECT_EQ(displayed(), (Lines{"2", "1", "6", "Data Formura Edit Error", "7", "9"}));
  EXPECT_TRUE(logged("FILE: (" + env_.dir().file("other.mac") + "),  FUNCTION: (helper)"));
  EXPECT_TRUE(logged("File " + env_.dir().file("none.mac") + " open error"));
}

// A malformed call ends the caller, unlike a well-formed one whose target does not exist.
TEST_F(StatementTest, CallAndExecuteSyntaxErrorsEndTheCaller) {
  const std::vector<AssignmentCase> cases = {
      {"CALL", "Execute: syntax error"},
      {"CALL   ", "Execute: syntax error"},
      {"EXECUTE", "1:Execute: syntax error"},
      {"EXECUTE file.mac", "Syntax Error "},
      {"EXECUTE file.mac ,  ", "2:Execute: syntax error"},
      {"EXECUTE " + std::string(512, 'f') + ",main", "Execute: file name too long"},
      {"CALL " + std::string(256, 'p'), "CALL: procedure name too long"},
      {"GLOBAL", "7:Syntax Error"},
  };
  for (const AssignmentCase& c : cases) {
    clear_log();
    run_main({c.line, "DISPLAY 1"});
    EXPECT_TRUE(logged(c.message)) << c.line;
    EXPECT_TRUE(displayed().empty()) << c.line;
  }
  clear_log();
  run_main({"CALL \"\"", "DISPLAY 1"});  // an empty name only ends the call
  EXPECT_TRUE(logged("function name not present"));
  EXPECT_EQ(displayed(), (Lines{"1"}));
}

TEST_F(StatementTest, ScriptFileFormat) {
  // CR LF lines read like LF lines; a last line without a line feed is never read.
  run(script("crlf.mac", "PROC main\r\n{\r\n  DISPLAY 1\r\n\r\n\tDISPLAY 2\r\nDISPLAY 3"));
  EXPECT_EQ(displayed(), (Lines{"1", "2"}));

  // The first PROC whose name begins with the wanted one is taken.
  clear_log();
  run(script("prefix.mac", "PROCmainly\n{\nDISPLAY 1\n}\nPROC main\n{\nDISPLAY 2\n}\n"));
  EXPECT_EQ(displayed(), (Lines{"1"}));

  // A binary file holds no procedure.
  clear_log();
  std::string binary;
  // 37 is odd, so each run of 256 steps yields all byte values once, NUL and line feed among them.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>((i * 37) % 256));
  run(script("binary.mac", binary));
  EXPECT_TRUE(logged("Function Name not found"));

  // A statement over 1023 characters is refused; a long comment is not.
  clear_log();
  // Trailing blanks count towards the length: 9 + 1100 characters exceed 1023. The refusal ends
  // the procedure, so DISPLAY 3 is not reached.
  run_main({"# " + std::string(3000, 'c'), "DISPLAY 1", "DISPLAY 2" + std::string(1100, ' '),
            "DISPLAY 3"});
  EXPECT_EQ(displayed(), (Lines{"1"}));
  EXPECT_TRUE(logged("Line too long (over 1023 characters)"));
}

}  // namespace
}  // namespace macroeng_test
