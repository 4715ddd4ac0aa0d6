// What travels between the Comverse emulator and its peer: a five-digit frame
// followed by one byte that the header does not count.
#pragma once

#include <string>

namespace ivremu {

// Longest message text kept; a longer one is read and the excess discarded.
inline constexpr int kMaxTextLength = 1023;

// "00010KEEP_ALIVE " (16 bytes): sent after 15 quiet seconds.
std::string keep_alive_message();

// "00042RECORD_RESPONSE CONTROL id 1 VALUES sid 10" and a NUL (48 bytes):
// the answer to every message received.
std::string record_response_message();

// True when the five header characters are a decimal number: optional
// leading white space, then digits up to the end of the header.
bool header_is_number(const char* header);

}  // namespace ivremu
