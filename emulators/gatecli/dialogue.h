// The operator dialogue of the client load emulator: six Japanese prompts on
// the console, answers read line by line.
#pragma once

#include <cstdio>

#include "settings.h"

namespace gatecli {

enum class DialogueStatus {
  kDone,        // every answer was read
  kInputEnded,  // the input ended before the last answer
  kTooLong,     // an answer was longer than kSettingMaxChars
};

struct DialogueAnswers {
  int clients = 0;   // number of client threads
  int requests = 0;  // requests per thread
};

// Asks for host, port, number of clients, number of requests, query text and
// insert text, in that order, writing the prompts to out and reading the
// answers from in. An empty answer to a prompt that shows a value in
// parentheses keeps that value of *settings; other answers replace it. The
// two numbers are decimal text (no digits giving 0).
DialogueStatus run_dialogue(std::FILE* in, std::FILE* out, Settings* settings,
                            DialogueAnswers* answers);

// Decimal conversion of an answer: leading white space skipped, an optional
// sign, digits up to the first other character; no digits give 0, values
// beyond the int range are clamped.
int decimal_value(const std::string& text);

}  // namespace gatecli
