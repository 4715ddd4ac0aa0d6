// Four-byte frame: a 32-bit signed length, most significant byte first,
// followed by that many bytes of text without a terminator. Spoken on the
// bridge server's client port in both directions.
//
// Thread-safety: every function works only on its arguments; two threads
// must not receive on one socket at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace framing {

inline constexpr int kFourByteHeaderSize = 4;

// Writes `length` into out[0..3] in network byte order.
void put_four_byte_header(std::int32_t length, unsigned char* out);

// Reads the signed length from in[0..3] (network byte order).
std::int32_t get_four_byte_header(const unsigned char* in);

// Header and text as one byte string, ready to send.
std::string four_byte_frame(std::string_view text);

// Sends one frame (header and text in a single send). Returns 0, or -1 on a
// send error.
int send_four_byte_frame(int sock, std::string_view text);

// Results of recv_four_byte_frame besides a length of 0 or more.
inline constexpr int kFrameReceiveError = -1;  // peer closed or receive error
inline constexpr int kFrameLengthRefused = -2;  // length below 0 or above max_length

// Receives one frame: the header, then the text into buffer, followed by a
// NUL. `capacity` must exceed `max_length`. Returns the text length; on
// kFrameLengthRefused the text is not read.
int recv_four_byte_frame(int sock, char* buffer, int capacity, int max_length);

// Receives the frames of one socket through a 64 KB buffer, so that a reply
// of many short frames takes a few receives instead of two per frame.
// Thread-safety: one reader per socket and thread.
class FourByteFrameReader {
 public:
  explicit FourByteFrameReader(int sock) : sock_(sock) {}

  // As recv_four_byte_frame, from the buffered bytes.
  int next(char* buffer, int capacity, int max_length);

 private:
  // Receives until at least `count` bytes are buffered; false when the peer
  // closed or the receive failed first.
  bool fill(std::size_t count);

  int sock_;
  std::string pending_;
  std::size_t begin_ = 0;  // first byte of pending_ not yet returned
};

}  // namespace framing
