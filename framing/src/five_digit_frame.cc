// The five-digit frame: header coding and whole-frame send and receive over
// tcplink's blocking primitives.
#include "framing/five_digit_frame.h"

#include <cstdio>

#include "tcplink.h"

namespace framing {

// Turns text into length-prefixed frames and back over a blocking socket. Sending joins header and
// text into one string for a single send; receiving reads exactly five header bytes, then the
// announced text. On a text too big for the buffer the two receivers differ: recv_five_digit_text
// drains the excess, while recv_five_digit_frame leaves the text on the stream, where the next
// read would take it for a header.
bool put_five_digit_header(int length, char* out) {
  if (length < 0 || length > kFiveDigitMaxLength) return false;
  char text[8];
  std::snprintf(text, sizeof text, "%05d", length);
  for (int i = 0; i < kFiveDigitHeaderSize; ++i) out[i] = text[i];
  return true;
}

int get_five_digit_header(const char* in) {
  int i = 0;
  while (i < kFiveDigitHeaderSize &&
         (in[i] == ' ' || in[i] == '\t' || in[i] == '\n' || in[i] == '\v' || in[i] == '\f' ||
          in[i] == '\r')) {
    ++i;
  }
  int value = 0;
  // A sign ends the digits at once, so "-0005" gives 0; five digits at most keep the value within
  // 99999.
  for (; i < kFiveDigitHeaderSize && in[i] >= '0' && in[i] <= '9'; ++i) {
    value = value * 10 + (in[i] - '0');
  }
  return value;
}

std::string five_digit_frame(std::string_view text) {
  char header[kFiveDigitHeaderSize];
  if (text.size() > static_cast<std::size_t>(kFiveDigitMaxLength) ||
      !put_five_digit_header(static_cast<int>(text.size()), header)) {
    return std::string();
  }
  std::string frame(header, kFiveDigitHeaderSize);
  frame.append(text);
  return frame;
}

int send_five_digit_frame(int sock, std::string_view text) {
  // five_digit_frame reports an oversized text as an empty string, which must not reach sub_send
  // as a frame.
  if (text.size() > static_cast<std::size_t>(kFiveDigitMaxLength)) return -1;
  std::string frame = five_digit_frame(text);
  return sub_send(sock, frame.data(), static_cast<int>(frame.size())) == 0 ? 0 : -1;
}

int recv_five_digit_text(int sock, int length, char* buffer, int capacity) {
  if (capacity <= 0) return -1;
  // With length 3003 and capacity 11, 10 bytes are stored and 2993 dropped in chunks of 1024, 1024
  // and 945.
  int stored = length < capacity - 1 ? length : capacity - 1;
  if (stored < 0) stored = 0;
  if (sub_recv(sock, buffer, stored) != 0) return -1;
  buffer[stored] = '\0';
  char discard[1024];
  for (int left = length - stored; left > 0;) {
    int chunk = left < static_cast<int>(sizeof discard) ? left : static_cast<int>(sizeof discard);
    if (sub_recv(sock, discard, chunk) != 0) return -1;
    left -= chunk;
  }
  return stored;
}

int recv_five_digit_frame(int sock, char* buffer, int capacity) {
  char header[kFiveDigitHeaderSize];
  if (sub_recv(sock, header, kFiveDigitHeaderSize) != 0) return -1;
  int length = get_five_digit_header(header);
  // Equality is refused too, since the NUL needs a byte.
  if (length >= capacity) return -2;
  if (sub_recv(sock, buffer, length) != 0) return -1;
  buffer[length] = '\0';
  return length;
}

}  // namespace framing
