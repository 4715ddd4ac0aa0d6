// Fuzz target of the four-byte frame reader (bridge client port). Input: two
// bytes giving the largest accepted length (0..4095; the buffer holds one
// byte more), then the peer's byte stream, read frame by frame until it ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framing/four_byte_frame.h"
#include "fuzz_env.h"
#include "stream_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool configured = [] {
    fuzzenv::write_config("");
    return true;
  }();
  (void)configured;
  if (size < 2 || size > 65536) return 0;
  int max_length = static_cast<int>(((data[0] << 8) | data[1]) % 4096);
  int capacity = max_length + 1;
  fuzzenv::StreamSocket peer(data + 2, size - 2);
  std::unique_ptr<char[]> buffer(new char[capacity]);
  for (std::size_t frames = 0; frames <= size; ++frames) {
    int n = framing::recv_four_byte_frame(peer.fd(), buffer.get(), capacity, max_length);
    if (n == framing::kFrameReceiveError) break;
    if (n == framing::kFrameLengthRefused) continue;
    if (n < 0 || n > max_length || buffer[n] != '\0') std::abort();
  }
  return 0;
}
