// FOR and NEXT. The loop head is read again at every NEXT, so end and step
// follow the current variable values; the only loop state is the variable and
// the context's read position.
#include "for_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contexts.h"
#include "engine_log.h"
#include "expression.h"
#include "records.h"
#include "text_scan.h"
#include "variables.h"

namespace macroeng {
namespace {

struct LoopHead {
  char name[kNameSize];
  char initial[kResultSize];
  char end[kResultSize];
  char step[kResultSize];
};

// First place in text where the lower- or upper-case word begins, or the end.
const char* find_word(const char* text, const char* lower, const char* upper) {
  const char* p = text;
  while (*p != '\0' && !starts_with_keyword(p, lower, upper)) ++p;
  return p;
}

// Evaluates [begin, end) as a value expression into out.
bool eval_part(int slot, int context, const char* begin, const char* end, char* out) {
  char text[kLineSize];
  PostfixList postfix;
  if (!copy_span(begin, end, text, sizeof text) ||
      scr_eval_value(text, &postfix, slot, context, out) != 0) {
    SCR_LOG("1: Data Formura Edit Error\n");
    return false;
  }
  return true;
}

// Reads "name = initial TO end [STEP step]" and evaluates the three parts.
bool read_head(int slot, int context, const char* text, LoopHead* head) {
  const char* p = skip_blanks(text);
  const char* name_end = p;
  while (*name_end != '\0' && !is_blank(*name_end) && *name_end != '=') ++name_end;
  bool name_fits = copy_span(p, name_end, head->name, sizeof head->name);
  p = skip_blanks(name_end);
  if (*p != '=' || !name_fits) {
    SCR_LOG("FOR syntax error\n");
    return false;
  }
  p = skip_blanks(p + 1);
  const char* to = find_word(p, "to", "TO");
  if (!eval_part(slot, context, p, to, head->initial)) return false;
  p = skip_blanks(to);
  if (!starts_with_keyword(p, "to", "TO")) {
    SCR_LOG("for syntax error 2 %s\n", p);
    return false;
  }
  p = skip_blanks(p + 2);
  const char* step = find_word(p, "step", "STEP");
  if (!eval_part(slot, context, p, step, head->end)) return false;
  p = skip_blanks(step);
  if (*p != '\0') {
    if (!starts_with_keyword(p, "step", "STEP")) {
      SCR_LOG("for syntax error 3\n");
      return false;
    }
    p = skip_blanks(p + 4);
    if (!eval_part(slot, context, p, p + std::strlen(p), head->step)) return false;
  } else {
    std::strcpy(head->step, "1");
  }
  SCR_LOG("FOR VALUE = %s, initial=%s, end=%s, step=%s\n", head->name, head->initial, head->end,
          head->step);
  return true;
}

}  // namespace

int scr_for(int slot, int context, const char* text) {
  LoopHead head;
  if (!read_head(slot, context, text, &head)) return -1;
  double initial = std::strtod(head.initial, nullptr);
  double end = std::strtod(head.end, nullptr);
  double step = std::strtod(head.step, nullptr);
  bool runs = (step > 0 && initial <= end) || (step <= 0 && initial >= end);

  char value[kValueSize];
  if (scr_var_get(slot, context, kTypeValue, head.name, value) != 0 &&
      scr_var_create(kScopeLocal, slot, context, head.name, kTypeValue, nullptr) != 0) {
    SCR_LOG("Create Error\n");
    return -1;
  }
  if (scr_var_set(slot, context, kTypeValue, head.name, head.initial) != 0) return -1;
  if (runs) return 0;

  // Skip the body: on to the matching NEXT line, counting inner FOR lines.
  char line[kLineSize];
  int nesting = 0;
  while (scr_read_line(context, line) > 0) {
    const char* t = skip_blanks(line);
    if (starts_with_keyword(t, "for", "FOR")) {
      ++nesting;
    } else if (starts_with_keyword(t, "next", "NEXT")) {
      if (nesting == 0) return 0;
      --nesting;
    }
  }
  return -1;
}

int scr_next(int slot, int context) {
  int after_next = scr_context_pos(context);
  char line[kLineSize];
  int nesting = 0;
  for (;;) {
    if (scr_read_prev_line(context, line) <= 0) return -1;
    SCR_LOG("1: (%s)\n", line);
    const char* t = skip_blanks(line);
    if (starts_with_keyword(t, "next", "NEXT")) {
      SCR_LOG("NEXT FOUND\n");
      ++nesting;
    } else if (starts_with_keyword(t, "for", "FOR")) {
      if (nesting == 0) {
        SCR_LOG("FOR FOUND\n");
        // The walk has left the position at the start of the loop body.
        int step = scr_for_step(slot, context, t + 3);
        if (step == 0) scr_set_context_pos(context, after_next);
        return step < 0 ? -1 : 0;
      }
      --nesting;
    }
  }
}

int scr_for_step(int slot, int context, const char* text) {
  LoopHead head;
  if (!read_head(slot, context, text, &head)) return -1;
  char value[kValueSize];
  if (scr_var_get(slot, context, kTypeValue, head.name, value) != 0) {
    SCR_LOG("for value get Error\n");
    return -1;
  }
  double end = std::strtod(head.end, nullptr);
  double step = std::strtod(head.step, nullptr);
  double next = std::strtod(value, nullptr) + step;
  SCR_LOG("FOR VALUE = %s, initial=%s, end=%s, step=%s, num=%f\n", head.name, head.initial,
          head.end, head.step, next);
  bool continues = (step >= 0 && next <= end) || (step < 0 && next >= end);
  char text_value[kValueSize];
  std::snprintf(text_value, sizeof text_value, "%f", next);
  if (scr_var_set(slot, context, kTypeValue, head.name, text_value) != 0) {
    SCR_LOG("for value set Error\n");
    return -1;
  }
  return continues ? 1 : 0;
}

}  // namespace macroeng
