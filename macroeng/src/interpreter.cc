// The statement loop of one procedure run, and the statements it runs itself:
// assignments, GLOBAL/SHARED declarations, IF/ELSE/ENDIF, CALL, EXECUTE and
// RETURN.
#include "interpreter.h"

#include <cstring>

#include "contexts.h"
#include "device_commands.h"
#include "engine_log.h"
#include "expression.h"
#include "for_loop.h"
#include "records.h"
#include "slots.h"
#include "text_scan.h"
#include "variables.h"

namespace macroeng {
namespace {

// The name buffer in assignment() is one byte larger than this, so a name of 239 characters fits
// and one of 240 ends the run.
constexpr std::size_t kAssignNameMax = 239;  // names on the left of "="
constexpr std::size_t kExecuteNameSize = 512;  // EXECUTE file and procedure: 511 characters

// kNext lets run_body read another statement. kEnd stops the run with result 0, which covers
// RETURN, the last closing brace and syntax errors found here; kFail stops it with -1.
enum class Outcome { kNext, kEnd, kFail };

// Each run_body call has its own counters, so a procedure started by CALL or EXECUTE begins again
// at depth 0 with no IF counted.
struct RunState {
  int slot;
  int context;
  int depth = 0;     // open braces
  int if_count = 0;  // IF statements met minus ENDIF statements executed
};

bool keyword(const char* line, const char* lower, const char* upper) {
  return starts_with_keyword(line, lower, upper);
}

// After a false IF: reads up to the first ELSE or ENDIF line, which is used
// up. Nesting is not counted.
Outcome skip_to_else_or_endif(RunState& run) {
  SCR_LOG("seek endif or else \n");
  char line[kLineSize];
  while (scr_next_statement(run.context, line, sizeof line) > 0) {
    // Both words stop the search and their line is already read, so the next statement is the
    // first one of the ELSE branch or the one after ENDIF.
    if (keyword(line, "endif", "ENDIF") || keyword(line, "else", "ELSE")) {
      SCR_LOG("data found \n");
      return Outcome::kNext;
    }
  }
  SCR_LOG("Error nfind == 0 \n");
  return Outcome::kEnd;
}

// ELSE after a THEN branch: reads up to and including the next ENDIF line.
Outcome skip_to_endif(RunState& run) {
  char line[kLineSize];
  while (scr_next_statement(run.context, line, sizeof line) > 0) {
    if (keyword(line, "endif", "ENDIF")) return Outcome::kNext;
  }
  SCR_LOG("Error nfind == 0 \n");
  return Outcome::kEnd;
}

// Handles "name = expression". Every failure ends the run through kEnd, so the procedure still
// returns 0.
Outcome assignment(RunState& run, const char* line) {
  int equals = 0;
  for (const char* p = line; *p != '\0'; ++p) {
    // Equal signs are counted over the whole line, quoted text included, so A$ = "x=y" counts two
    // and is refused.
    if (*p == '=') ++equals;
  }
  if (equals != 1) {
    SCR_LOG("Equal Sign appears multi times\n");
    return Outcome::kEnd;
  }
  const char* p = skip_blanks(line);
  if (*p == '\0') {
    SCR_LOG("3:Syntax Error %s\n", line);
    return Outcome::kEnd;
  }
  const char* name_end = p;
  while (*name_end != '\0' && !is_blank(*name_end) && *name_end != '=') ++name_end;
  char name[kAssignNameMax + 1];
  if (!copy_span(p, name_end, name, sizeof name)) {
    SCR_LOG("Value name too long (over %zu characters)\n", kAssignNameMax);
    return Outcome::kEnd;
  }
  SCR_LOG("Value Name = (%s)\n", name);
  p = skip_blanks(name_end);
  // The name stops at the first blank or "=", so in "A B = 1" the scan stands on B here and the
  // line is refused.
  if (*p != '=') {
    SCR_LOG("Left operand must have value name\n");
    return Outcome::kEnd;
  }
  p = skip_blanks(p + 1);
  if (*p == '\0') {
    SCR_LOG("4:Syntax Error %s\n", line);
    return Outcome::kEnd;
  }
  std::size_t length = std::strlen(name);
  // The last character of the name picks the evaluator: A$ goes to the string one, A to the value
  // one. A line such as "= 5" gives an empty name, and the length test keeps the index in range.
  if (length > 0 && name[length - 1] == '$') {
    SCR_LOG("String type value !! \n");
    if (scr_assign_string(run.slot, run.context, name, p) != 0) {
      SCR_LOG("5:Syntax Error %s \n", line);
      return Outcome::kEnd;
    }
    return Outcome::kNext;
  }
  if (scr_assign_value(run.slot, run.context, name, p) != 0) {
    SCR_LOG("6:Syntax Error %s \n", line);
    return Outcome::kEnd;
  }
  return Outcome::kNext;
}

// Turns the 0 or -1 of a routine into an outcome; a nonzero result ends the whole procedure with
// -1.
Outcome failed_if(int result) { return result != 0 ? Outcome::kFail : Outcome::kNext; }

// The keyword table, in its order; the first keyword that matches decides.
Outcome keyword_statement(RunState& run, const char* line) {
  int s = run.slot;
  int c = run.context;
  // Only the start of the line is compared, and only in all lower or all upper case, so "Sleep"
  // does not match here.
  if (keyword(line, "off_hook", "OFF_HOOK")) {
    sub_off_hook(s, c);
    return Outcome::kNext;
  }
  if (keyword(line, "on_hook", "ON_HOOK")) {
    sub_on_hook(s, c);
    return Outcome::kNext;
  }
  if (keyword(line, "sleep", "SLEEP")) {
    // The number added to line is the keyword's length and must change with it, so the routine
    // receives only the text after the word.
    sub_sleep(s, c, line + 5);
    return Outcome::kNext;
  }
  if (keyword(line, "record", "RECORD")) return failed_if(sub_src_record(line));
  if (keyword(line, "play", "PLAY")) return failed_if(sub_src_play(line));
  if (keyword(line, "dtmf", "DTMF")) {
    sub_get_dtmf(line);
    return Outcome::kNext;
  }
  if (keyword(line, "display", "DISPLAY")) {
    sub_display(s, c, line);
    return Outcome::kNext;
  }
  if (keyword(line, "global", "GLOBAL")) return failed_if(scr_declare(s, c, kScopeGlobal, line + 6));
  if (keyword(line, "shared", "SHARED")) return failed_if(scr_declare(s, c, kScopeShared, line + 6));
  if (keyword(line, "execute", "EXECUTE")) return failed_if(scr_execute(s, c, line + 7));
  if (keyword(line, "call", "CALL")) return failed_if(scr_call(s, c, line + 4));
  if (keyword(line, "return", "RETURN")) {
    SCR_LOG("return!!\n");
    return Outcome::kEnd;
  }
  if (keyword(line, "if", "IF")) {
    ++run.if_count;
    // Only 0 enters the THEN branch. A false condition (1) and one that cannot be evaluated (-1)
    // both go on to the skip.
    if (scr_eval_condition(s, c, line + 2) == 0) return Outcome::kNext;
    return skip_to_else_or_endif(run);
  }
  if (keyword(line, "endif", "ENDIF")) {
    if (run.if_count < 1) {
      SCR_LOG("endif without if \n");
      return Outcome::kEnd;
    }
    --run.if_count;
    return Outcome::kNext;
  }
  // A false IF uses up its own ELSE line while skipping, so an ELSE reached here closes a THEN
  // branch that has just run.
  if (keyword(line, "else", "ELSE")) return skip_to_endif(run);
  // FOR and NEXT steer the loop by moving the context's read position; run_body then simply reads
  // on from wherever they left it.
  if (keyword(line, "for", "FOR")) return failed_if(scr_for(s, c, line + 3));
  if (keyword(line, "next", "NEXT")) return failed_if(scr_next(s, c));
  if (keyword(line, "endfor", "ENDFOR")) return Outcome::kNext;
  // Assignments come after all keywords, so a line whose variable name begins with one, such as
  // "format = 1", is handled as FOR.
  if (std::strchr(line, '=') != nullptr) return assignment(run, line);
  SCR_LOG("2:Syntax Error (%s)\n", line);
  return Outcome::kEnd;
}

// The order of the tests matters. Comment lines pass even outside braces and at any length, and
// "{" must come before the depth test because it is what raises the depth from 0.
Outcome statement(RunState& run, const char* line) {
  if (line[0] == '#') return Outcome::kNext;
  if (line[0] == '{') {
    ++run.depth;
    SCR_LOG("kakko = %d\n", run.depth);
    return Outcome::kNext;
  }
  if (run.depth < 1) {
    SCR_LOG("1:Syntax Error\n");
    return Outcome::kEnd;
  }
  if (scr_line_was_cut(run.context)) {
    // A cut statement could do something other than what was written.
    SCR_LOG("Line too long (over 1023 characters)\n");
    return Outcome::kEnd;
  }
  if (line[0] == '}') {
    --run.depth;
    SCR_LOG("kakko = %d\n", run.depth);
    // For "{ { } }" spread over four lines the depth goes 1, 2, 1, 0, and the run ends at the last
    // brace; text after it is not read.
    if (run.depth < 1) {
      SCR_LOG("gone outside of kakko\n");
      return Outcome::kEnd;
    }
    return Outcome::kNext;
  }
  return keyword_statement(run, line);
}

int run_body(int slot, int context) {
  RunState run{slot, context};
  char line[kLineSize];
  if (scr_next_statement(context, line, sizeof line) <= 0) return 0;
  for (;;) {
    // The flag is looked at before each statement, so a statement already started is finished
    // first. A suspended run returns 0.
    if (slot_suspended(slot)) {
      SCR_LOG("Suspend Flag Detected (1)\n");
      return 0;
    }
    Outcome outcome = statement(run, line);
    if (outcome == Outcome::kEnd) return 0;
    if (outcome == Outcome::kFail) return -1;
    if (scr_next_statement(context, line, sizeof line) <= 0) return 0;
  }
}

// Takes a name that is either quoted (up to the next quote, which is passed
// over) or runs up to a blank or one of `stops`. Returns the position after
// it, or null when it does not fit out.
const char* take_name(const char* p, const char* stops, char* out, std::size_t size) {
  // end closes the copied text and next is where the caller reads on; they differ only after a
  // closing quote. From "my file",main in that form the result is my file, with next at the comma.
  // A missing closing quote takes the rest of the text.
  const char* end;
  const char* next;
  if (*p == '"') {
    ++p;
    end = p;
    while (*end != '\0' && *end != '"') ++end;
    next = *end == '"' ? end + 1 : end;
  } else {
    // The end of the text is tested before strchr, which would otherwise find the terminator of
    // stops as a match. With empty stops only a blank ends the name.
    end = p;
    while (*end != '\0' && !is_blank(*end) && std::strchr(stops, *end) == nullptr) ++end;
    next = end;
  }
  return copy_span(p, end, out, size) ? next : nullptr;
}

}  // namespace

// With a path, the context argument is ignored and replaced by the one opened here; without one,
// it is the clone to run. Each way out after that point closes the file or releases the clone, and
// a new early return must do the same.
int scr_run_proc(const char* path, const char* name, int slot, int context) {
  bool loads_file = path != nullptr;
  if (name == nullptr || name[0] == '\0') {
    SCR_LOG(name == nullptr ? "all = NULL\n" : "function name not present\n");
    // A CALL clone belongs to this run from the start.
    if (!loads_file) scr_release_clone(context);
    return -1;
  }
  if (loads_file) {
    if (path[0] == '\0') {
      SCR_LOG("File name not present \n");
      return -1;
    }
    SCR_LOG("New file %s start\n", path);
    context = scr_open_file(path);
    if (context < 0) return -1;
    if (scr_find_proc(context, name) != 0) {
      SCR_LOG("Function Name not found\n");
      scr_close_file(context);
      return -1;
    }
  } else {
    SCR_LOG("Function Call\n");
    if (scr_find_proc(context, name) != 0) {
      scr_release_clone(context);
      return -1;
    }
  }
  // CALL and EXECUTE statements in the body come back into scr_run_proc, so nested runs use the
  // stack of the same thread.
  int result = run_body(slot, context);
  if (loads_file) {
    scr_close_file(context);
  } else {
    scr_release_clone(context);
  }
  return result;
}

int scr_assign_value(int slot, int context, const char* name, const char* text) {
  SCR_LOG("Value Expression %s, %s\n", name, text);
  char value[kValueSize];
  // The lookup only tests whether the name exists. A new name is created as an empty local before
  // the expression is evaluated, so it stays behind, empty, when the evaluation fails.
  if (scr_var_get(slot, context, kTypeValue, name, value) != 0 &&
      scr_var_create(kScopeLocal, slot, context, name, kTypeValue, nullptr) != 0) {
    SCR_LOG("Create Error\n");
    return -1;
  }
  PostfixList postfix;
  char result[kResultSize];
  if (scr_eval_value(text, &postfix, slot, context, result) != 0) {
    SCR_LOG("Data Formura Edit Error\n");
    return -1;
  }
  return scr_var_set(slot, context, kTypeValue, name, result);
}

int scr_assign_string(int slot, int context, const char* name, const char* text) {
  SCR_LOG("String Expression (%s), (%s)\n", name, text);
  char value[kValueSize];
  if (scr_var_get(slot, context, kTypeString, name, value) != 0 &&
      scr_var_create(kScopeLocal, slot, context, name, kTypeString, nullptr) != 0) {
    SCR_LOG("Create Error\n");
    return -1;
  }
  char result[kStringResultSize];
  // The joined text may reach 2047 characters, but scr_var_set takes at most 1023: a result of
  // 1500 evaluates well and is then refused with -1.
  if (scr_eval_string(slot, context, text, result) != 0) return -1;
  return scr_var_set(slot, context, kTypeString, name, result);
}

int scr_declare(int slot, int context, int scope, const char* text) {
  const char* p = skip_blanks(text);
  if (*p == '\0') {
    SCR_LOG("7:Syntax Error\n");
    return -1;
  }
  const char* end = p;
  while (*end != '\0' && !is_blank(*end)) ++end;
  char name[kLineSize];
  if (!copy_span(p, end, name, sizeof name)) return -1;
  std::size_t length = std::strlen(name);
  // The blank test above ensures at least one character, so length - 1 is a valid index. NAME$
  // becomes a STRING, NAME a VALUE.
  int type = name[length - 1] == '$' ? kTypeString : kTypeValue;
  SCR_LOG("Global Storage %s, %s, %s\n", name, type == kTypeString ? "STRING" : "VALUE",
          scope == kScopeGlobal ? "GLOBAL" : "SHARED");
  // A SHARED name declared before keeps its record; GLOBAL declarations add
  // one each time, into the slot's own area.
  if (scope == kScopeShared) return scr_var_share(name, type);
  return scr_var_create(scope, slot, context, name, type, nullptr);
}

// Expects "file, procedure", either part quoted or plain. Only errors in this text give -1.
int scr_execute(int slot, int context, const char* text) {
  (void)context;
  SCR_LOG("execute start\n");
  const char* p = skip_blanks(text);
  if (*p == '\0') {
    SCR_LOG("1:Execute: syntax error\n");
    return -1;
  }
  char file[kExecuteNameSize];
  p = take_name(p, ",", file, sizeof file);
  if (p == nullptr) {
    SCR_LOG("Execute: file name too long\n");
    return -1;
  }
  SCR_LOG("FILNAME = %s\n", file);
  p = skip_blanks(p);
  if (*p != ',') {
    SCR_LOG("Syntax Error \n");
    return -1;
  }
  p = skip_blanks(p + 1);
  if (*p == '\0') {
    SCR_LOG("2:Execute: syntax error\n");
    return -1;
  }
  char procedure[kExecuteNameSize];
  if (take_name(p, "", procedure, sizeof procedure) == nullptr) {
    SCR_LOG("Execute: procedure name too long\n");
    return -1;
  }
  SCR_LOG("FILE: (%s),  FUNCTION: (%s)\n", file, procedure);
  // The result is dropped, so the calling script goes on even if the file or procedure is not
  // found. The run keeps the slot, and with it the slot's global variables.
  scr_run_proc(file, procedure, slot, 0);
  return 0;
}

int scr_call(int slot, int context, const char* text) {
  SCR_LOG("call start\n");
  const char* p = skip_blanks(text);
  if (*p == '\0') {
    SCR_LOG("Execute: syntax error\n");
    return -1;
  }
  char procedure[kNameSize];
  if (take_name(p, "", procedure, sizeof procedure) == nullptr) {
    SCR_LOG("CALL: procedure name too long\n");
    return -1;
  }
  SCR_LOG("CALL FUNCTION: (%s)\n", procedure);
  // The procedure is looked up and run on a clone, so the search works on that context and not on
  // the caller's.
  int clone = scr_clone_context(context);
  if (clone < 0) {
    SCR_LOG("memory duplicate error\n");
    return -1;
  }
  // scr_run_proc releases the clone on success and on failure, so it must not be released or used
  // here afterwards. As with EXECUTE, a failed procedure does not stop the caller.
  scr_run_proc(nullptr, procedure, slot, clone);
  return 0;
}

}  // namespace macroeng
