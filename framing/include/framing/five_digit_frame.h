// Five-digit frame: the text length as five ASCII decimal digits,
// zero-padded ("00009"), followed by that many bytes of text. Spoken on the
// bridge server's control port and between the Comverse emulator and its peer.
//
// Thread-safety: every function works only on its arguments; two threads
// must not receive on one socket at the same time.
#pragma once

#include <string>
#include <string_view>

namespace framing {

inline constexpr int kFiveDigitHeaderSize = 5;
inline constexpr int kFiveDigitMaxLength = 99999;

// Writes `length` as five zero-padded digits into out[0..4] (no NUL).
// Returns false, writing nothing, when length is outside 0..99999.
bool put_five_digit_header(int length, char* out);

// Converts the five header characters as decimal text: leading white space
// skipped, digits up to the first other character, no digits giving 0. The
// result is never negative.
int get_five_digit_header(const char* in);

// Header and text as one byte string; empty when the text is too long.
std::string five_digit_frame(std::string_view text);

// Sends one frame (header and text in a single send). Returns 0, or -1 on a
// send error or a text longer than 99999 bytes.
int send_five_digit_frame(int sock, std::string_view text);

// Receives the `length` text bytes that a header announced: stores the first
// min(length, capacity - 1) of them in buffer followed by a NUL, and reads on
// and drops the rest so the stream stays in step. Returns the number of bytes
// stored, or -1 when the peer closed or a receive error happened.
int recv_five_digit_text(int sock, int length, char* buffer, int capacity);

// Receives one frame into buffer followed by a NUL. Returns the text length,
// -1 when the peer closed or a receive error happened, -2 when the announced
// length does not fit in capacity - 1 (the text is then not read).
int recv_five_digit_frame(int sock, char* buffer, int capacity);

}  // namespace framing
