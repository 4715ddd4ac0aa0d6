// The two messages the emulator sends and the check of a received header.
#include "peer_messages.h"

#include "framing/five_digit_frame.h"

namespace ivremu {

std::string keep_alive_message() {
  std::string message = framing::five_digit_frame("KEEP_ALIVE");
  message.push_back(' ');
  return message;
}

std::string record_response_message() {
  std::string message = framing::five_digit_frame("RECORD_RESPONSE CONTROL id 1 VALUES sid 10");
  message.push_back('\0');
  return message;
}

// Leading white space is passed over first, then each remaining character must be a digit. So "
// 0012" passes, "12   " fails at its first trailing blank, and five blanks fail because no digit
// is left. A NUL is no digit either, so a shorter string is refused.
bool header_is_number(const char* header) {
  int i = 0;
  while (i < framing::kFiveDigitHeaderSize &&
         (header[i] == ' ' || header[i] == '\t' || header[i] == '\n' || header[i] == '\v' ||
          header[i] == '\f' || header[i] == '\r')) {
    ++i;
  }
  if (i == framing::kFiveDigitHeaderSize) return false;
  for (; i < framing::kFiveDigitHeaderSize; ++i) {
    if (header[i] < '0' || header[i] > '9') return false;
  }
  return true;
}

}  // namespace ivremu
