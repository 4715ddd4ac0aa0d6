// Fuzz target of the five-digit frame reader (control port and Comverse peer
// link). Input: two bytes giving the buffer's capacity (1..4096), then the
// peer's byte stream, read frame by frame until the stream ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framing/five_digit_frame.h"
#include "fuzz_env.h"
#include "stream_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool configured = [] {
    fuzzenv::write_config("");
    return true;
  }();
  (void)configured;
  if (size < 2 || size > 65536) return 0;
  int capacity = static_cast<int>(((data[0] << 8) | data[1]) % 4096) + 1;
  fuzzenv::StreamSocket peer(data + 2, size - 2);
  std::unique_ptr<char[]> buffer(new char[capacity]);
  for (std::size_t frames = 0; frames <= size; ++frames) {
    int n = framing::recv_five_digit_frame(peer.fd(), buffer.get(), capacity);
    if (n == -1) break;
    if (n == -2) continue;
    if (n < 0 || n >= capacity || buffer[n] != '\0') std::abort();
  }
  return 0;
}
