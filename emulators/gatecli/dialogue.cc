// The six prompts of the client load emulator and the reading of the answers.
#include "dialogue.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "line_input.h"

namespace gatecli {

namespace {

// Prints the prompt (with the current value when given) and reads one answer.
LineStatus ask(std::FILE* in, std::FILE* out, const char* format, const std::string* current,
               std::string* answer) {
  if (current != nullptr) {
    std::fprintf(out, format, current->c_str());
  } else {
    std::fputs(format, out);
  }
  std::fflush(out);
  return read_line(in, kSettingMaxChars, answer);
}

DialogueStatus to_status(LineStatus status) {
  return status == LineStatus::kEnd ? DialogueStatus::kInputEnded : DialogueStatus::kTooLong;
}

}  // namespace

int decimal_value(const std::string& text) {
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

DialogueStatus run_dialogue(std::FILE* in, std::FILE* out, Settings* settings,
                            DialogueAnswers* answers) {
  struct Prompt {
    const char* format;
    std::string* setting;  // null for the two numbers, which have no default
    int* number;
  };
  const Prompt prompts[] = {
      {"ホスト名         :(%s):", &settings->host, nullptr},
      {"ポート番号       :(%s):", &settings->port, nullptr},
      {"クライアントの数 : ", nullptr, &answers->clients},
      {"リクエスト発行数 : ", nullptr, &answers->requests},
      {"SELECT 文        :(%s):", &settings->query, nullptr},
      {"INSERT 文        :(%s):", &settings->insert, nullptr},
  };
  for (const Prompt& prompt : prompts) {
    std::string answer;
    LineStatus status = ask(in, out, prompt.format, prompt.setting, &answer);
    if (status != LineStatus::kLine) return to_status(status);
    if (prompt.number != nullptr) {
      *prompt.number = decimal_value(answer);
    } else if (!answer.empty()) {
      *prompt.setting = answer;
    }
  }
  return DialogueStatus::kDone;
}

}  // namespace gatecli
