// The four-byte frame: header coding and whole-frame send and receive over
// tcplink's blocking primitives.
#include "framing/four_byte_frame.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tcplink.h"

namespace framing {

// Codes a signed length as four big-endian bytes and moves whole frames over a socket, either with
// two exact receives per frame or through a reader that keeps surplus bytes for later calls. Both
// receiving paths check the length with the same test before any text is copied. In the reader,
// next() asks fill() first for a header and then for the whole frame, and begin_ marks where the
// unread bytes in pending_ start.
void put_four_byte_header(std::int32_t length, unsigned char* out) {
  std::uint32_t value = static_cast<std::uint32_t>(length);
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

std::int32_t get_four_byte_header(const unsigned char* in) {
  std::uint32_t value = (static_cast<std::uint32_t>(in[0]) << 24) |
                        (static_cast<std::uint32_t>(in[1]) << 16) |
                        (static_cast<std::uint32_t>(in[2]) << 8) | static_cast<std::uint32_t>(in[3]);
  return static_cast<std::int32_t>(value);
}

std::string four_byte_frame(std::string_view text) {
  std::string frame(kFourByteHeaderSize, '\0');
  put_four_byte_header(static_cast<std::int32_t>(text.size()),
                       reinterpret_cast<unsigned char*>(frame.data()));
  frame.append(text);
  return frame;
}

int send_four_byte_frame(int sock, std::string_view text) {
  std::string frame = four_byte_frame(text);
  return sub_send(sock, frame.data(), static_cast<int>(frame.size())) == 0 ? 0 : -1;
}

namespace {

// A received length that the caller's buffer and limit accept.
bool length_accepted(std::int32_t length, int capacity, int max_length) {
  // The test for a negative length comes first because callers then use it as a byte count; length
  // < capacity keeps one byte for the NUL.
  return length >= 0 && length <= max_length && length < capacity;
}

}  // namespace

int recv_four_byte_frame(int sock, char* buffer, int capacity, int max_length) {
  unsigned char header[kFourByteHeaderSize];
  if (sub_recv(sock, reinterpret_cast<char*>(header), kFourByteHeaderSize) != 0) {
    return kFrameReceiveError;
  }
  std::int32_t length = get_four_byte_header(header);
  if (!length_accepted(length, capacity, max_length)) return kFrameLengthRefused;
  if (sub_recv(sock, buffer, length) != 0) return kFrameReceiveError;
  buffer[length] = '\0';
  return length;
}

bool FourByteFrameReader::fill(std::size_t count) {
  if (begin_ > 0 && begin_ == pending_.size()) {
    pending_.clear();
    begin_ = 0;
  }
  char chunk[64 * 1024];
  // One receive may bring part of a frame or many frames, so the loop counts unread bytes only,
  // not the size of pending_.
  while (pending_.size() - begin_ < count) {
    ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
    // A signal that interrupts the receive is not a failure of the connection.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (begin_ > 0) {  // drop what was returned before growing the buffer
      pending_.erase(0, begin_);
      begin_ = 0;
    }
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

int FourByteFrameReader::next(char* buffer, int capacity, int max_length) {
  if (!fill(kFourByteHeaderSize)) return kFrameReceiveError;
  std::int32_t length =
      get_four_byte_header(reinterpret_cast<const unsigned char*>(pending_.data() + begin_));
  // begin_ has not moved here, so after a refusal another call meets the same header again.
  if (!length_accepted(length, capacity, max_length)) return kFrameLengthRefused;
  const std::size_t whole = kFourByteHeaderSize + static_cast<std::size_t>(length);
  // This fill may erase returned bytes and reallocate pending_, so the text address is worked out
  // afterwards from the current begin_.
  if (!fill(whole)) return kFrameReceiveError;
  std::memcpy(buffer, pending_.data() + begin_ + kFourByteHeaderSize, static_cast<std::size_t>(length));
  buffer[length] = '\0';
  // Only a completely copied frame is consumed, header included: "OK;" moves begin_ by 7.
  begin_ += whole;
  return length;
}

}  // namespace framing
