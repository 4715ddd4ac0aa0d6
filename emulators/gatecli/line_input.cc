// Bounded line reading for the settings file and the console dialogue.
#include "line_input.h"

namespace gatecli {

LineStatus read_line(std::FILE* in, std::size_t max_chars, std::string* line) {
  line->clear();
  bool any = false;
  bool too_long = false;
  int c;
  // One character more than allowed is kept so that a carriage return before
  // the line feed can still be dropped from a line of exactly max_chars.
  while ((c = std::getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() <= max_chars) {
      line->push_back(static_cast<char>(c));
    } else {
      too_long = true;
    }
  }
  if (!any) return LineStatus::kEnd;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  if (too_long || line->size() > max_chars) {
    line->clear();
    return LineStatus::kTooLong;
  }
  return LineStatus::kLine;
}

}  // namespace gatecli
