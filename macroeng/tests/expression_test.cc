// Value expressions, conditions and string expressions as tables of cases,
// run through scripts and observed in the log.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "macroeng.h"

namespace macroeng_test {
namespace {

using ExpressionTest = EngineTest;

// Checks the three kinds of expression by writing table rows into scripts and reading the log
// afterwards. Values and conditions put all their rows into one script and match results to rows
// by position, so every row must display exactly one result, failures included. Their log is
// shared too: a message check proves that some row logged it, not which one. String rows each get
// a script and an emptied log, because a failed assignment ends the procedure. This text is what
// DISPLAY shows in place of a failed value.
const char kFailed[] = "Data Formura Edit Error";

// A lone number is shown as written ("7"), while a calculated result or the value of x has six
// decimals ("7.000000"). The message must equal the whole logged text, so the trailing blank in
// one row counts.
struct ValueCase {
  std::string expression;
  std::string result;   // displayed result, or kFailed
  std::string message;  // a message the case must log (empty: none checked)
};

TEST_F(ExpressionTest, ValueExpressions) {
  // The limits are tested from both sides. Eight operands and seven operators make 15 postfix
  // entries and fit; nine and eight make 17 and do not. With the blank after DISPLAY, 1003 blanks
  // and a digit make 1005 characters and pass, one more fails. 8-2-1 gives 5 only when grouped
  // from the left, and "1 2 + 3" gives 15 because the blanks vanish and 12 is read.
  const std::vector<ValueCase> cases = {
      {"7", "7", ""},
      {"3+4", "7.000000", ""},
      {"1+2*3", "7.000000", ""},
      {"2*3+1", "7.000000", ""},
      {"(1+2)*3", "9.000000", ""},
      {"10/4", "2.500000", ""},
      {"8-2-1", "5.000000", ""},
      {"8/2/2", "2.000000", ""},
      {"2*3-4/2", "4.000000", ""},
      {"-5", "-5", ""},
      {"2*-3", "-6.000000", ""},
      {"2--3", "5.000000", ""},
      {"2+--3", kFailed, "route e-3"},
      {"1 2 + 3", "15.000000", ""},
      {"x*x", "4.000000", ""},
      {"x", "2.000000", ""},
      {"-x+1", "3.000000", ""},
      {"y+1", kFailed, "route e-2"},
      {"y*2", kFailed, "route e-4"},
      {"y", kFailed, "route e-7"},
      {".5", kFailed, ""},
      {"0.5", "0.5", ""},
      {"2x", kFailed, "route e-8 "},
      {"x.1", kFailed, "route e-1 (x)"},
      {"foo(1)", kFailed, "route e-5"},
      {"getnum(5)", kFailed, ""},
      {"1/0", kFailed, "Division by zero"},
      {"1+2+3+4+5+6+7+8", "36.000000", ""},
      {"1+2+3+4+5+6+7+8+9", kFailed, "Expression too complex (more than 15 postfix entries)"},
      {std::string(63, '1'), std::string(63, '1'), ""},
      {std::string(64, '1'), kFailed, "Token too long"},
      {std::string(60, '9') + "*" + std::string(60, '9'), kFailed, "Result too long"},
      // DISPLAY hands over the text after its seven letters, blank included.
      {std::string(1003, ' ') + "1", "1", ""},
      {"1" + std::string(1004, ' '), kFailed, "Expression too long (1006 characters)"},
  };
  std::vector<std::string> body;
  for (const ValueCase& c : cases) body.push_back("DISPLAY " + c.expression);
  // x is the only variable set, so rows that use y exercise the missing-value errors.
  run_main(body, [](int slot) { scr_func_set_value(slot, "x", "2.000000"); });

  std::vector<std::string> results = displayed();
  // Stops here on a missing result, since the loop would index past the end or compare the wrong
  // rows.
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].result) << "expression: " << cases[i].expression;
    if (!cases[i].message.empty()) {
      EXPECT_TRUE(logged(cases[i].message)) << cases[i].message;
    }
  }
}

// In the logged outcome 0 means the condition holds and 1 that it does not: "x == 1" with x at 1
// logs EQ: 0.
struct ConditionCase {
  std::string condition;
  bool holds;
  std::string message;
};

TEST_F(ExpressionTest, Conditions) {
  const std::vector<ConditionCase> cases = {
      {"x == 1 THEN", true, "EQ: 0"},
      {"x LS 1 THEN", false, "LS: 1"},
      {"2 >= 1 THEN", true, "GE: 0"},
      {"1 => 2 THEN", false, "GE: 1"},
      {"1 =< 1 THEN", true, "LE: 0"},
      {"1 <= 0 THEN", false, "LE: 1"},
      {"1 != 1 THEN", false, "NE: 1"},
      {"1 < 2 then", true, "LS: 0"},
      {"3 > 2 THEN", true, "GR: 0"},
      {"3 GR 2 THEN", true, ""},
      {"2 EQ 2.0 THEN", true, ""},
      {"1 NE 1 THEN", false, ""},
      {"1 GE 1 THEN", true, ""},
      {"x+1 == 2 THEN anything", true, ""},
      {"LEVEL > 1 THEN", false, "1: Data Formura Edit Error"},
      {"1 == y THEN", false, "2: Data Formura Edit Error"},
      {"1 == 1", false, "if: 2 syntax error"},
      {"1 2 THEN", false, "if: syntax error"},
  };
  std::vector<std::string> body;
  for (const ConditionCase& c : cases) {
    // Both branches display something, so a condition that fails to parse still yields a result,
    // the 2 of the ELSE branch.
    body.insert(body.end(), {"IF " + c.condition, "DISPLAY 1", "ELSE", "DISPLAY 2", "ENDIF"});
  }
  // A bare IF must not reach its DISPLAY 3; a further result would break the size check below.
  body.push_back("IF");
  body.push_back("DISPLAY 3");
  body.push_back("ENDIF");
  run_main(body, [](int slot) { scr_func_set_value(slot, "x", "1.000000"); });

  std::vector<std::string> results = displayed();
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i], cases[i].holds ? "1" : "2") << "condition: " << cases[i].condition;
    if (!cases[i].message.empty()) {
      EXPECT_TRUE(logged(cases[i].message)) << cases[i].message;
    }
  }
  EXPECT_TRUE(logged("LEFT OK LEVEL > 1 THEN") == false);
  EXPECT_TRUE(logged("LEFT OK "));  // LEVEL is cut at LE: an empty left operand
  // Operands are compared as numbers, which is why 2 EQ 2.0 holds.
  EXPECT_TRUE(logged("data1 = 1.000000, data2 = 1.000000"));
}

// An empty message marks a row that must succeed; result is not looked at in the other rows.
struct StringCase {
  std::string expression;
  std::string result;   // value of r$ afterwards, shown by the trace
  std::string message;  // message logged when the assignment fails
};

TEST_F(ExpressionTest, StringExpressions) {
  const std::string long_text(600, 'a');
  // A trailing plus is ignored, and r$ counts as empty before its first assignment. Without
  // blanks, a$+b$ is looked up as one name although both variables exist. Two copies of the
  // 600-character text give 1200, too long for a value; four are refused earlier, as an
  // expression.
  const std::vector<StringCase> cases = {
      {"\"ab\" + name$ + \"cd\"", "abNAMEcd", ""},
      {"\"ab\"+\"cd\"", "abcd", ""},
      {"name$", "NAME", ""},
      {"  \"x y\"  +  ", "x y", ""},
      {"r$ + \"a\"", "a", ""},
      {"a$+b$", "", "referenced value a$+b$ before initializing"},
      {"\"ab\" cd", "", "String expression error"},
      {"name$ \"cd\"", "", "String expression error"},
      {"\"ab", "", "Expression not valid"},
      {"\"a=b\"", "", "Equal Sign appears multi times"},
      {"long$ + long$ + long$ + long$", "", "String expression too long"},
      {"long$ + long$", "", "Value too long (1200 characters)"},
  };
  for (const StringCase& c : cases) {
    clear_log();
    // DISPLAY 1 shows whether the script got past the assignment.
    run_main({"r$ = " + c.expression, "DISPLAY 1"}, [&](int slot) {
      scr_func_set_string(slot, "name$", "NAME");
      scr_func_set_string(slot, "a$", "A");
      scr_func_set_string(slot, "b$", "B");
      scr_func_set_string(slot, "long$", long_text.c_str());
    });
    if (c.message.empty()) {
      EXPECT_TRUE(logged("Result of String expression = (" + c.result + ")")) << c.expression;
      EXPECT_EQ(displayed(), std::vector<std::string>{"1"}) << c.expression;
    } else {
      EXPECT_TRUE(logged(c.message)) << c.expression;
      EXPECT_TRUE(displayed().empty()) << "a failed assignment ends the procedure: " << c.expression;
    }
  }
}

}  // namespace
}  // namespace macroeng_test
