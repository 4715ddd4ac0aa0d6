// The three expression evaluators of the script language: value expressions
// (numbers and VALUE variables with + - * / and parentheses), conditions (two
// value expressions around a comparison, ended by THEN) and string
// expressions (quoted texts and STRING variables joined by +). Every step is
// traced in the log.
//
// Thread-safety: all state lives on the caller's stack; variables are read
// through the locked variable areas.
#pragma once

#include <cstddef>

#include "token_stack.h"

namespace macroeng {

constexpr std::size_t kResultSize = 1024;        // value results
constexpr std::size_t kStringResultSize = 2048;  // string results: at most 2047 characters

// Evaluates a value expression of at most 1005 characters into out (1024
// bytes). 0 done; -1 error (logged).
int scr_eval_value(const char* text, PostfixList* postfix, int slot, int context, char* out);
// Computes a postfix list into out. 0 done; -1 when it cannot be computed.
int scr_eval_postfix(PostfixList* postfix, char* out);
// 0 the condition holds; 1 it does not; -1 error.
int scr_eval_condition(int slot, int context, const char* text);
// Joins a string expression into out (2048 bytes). 0 done; -1 error.
int scr_eval_string(int slot, int context, const char* text, char* out);

}  // namespace macroeng
