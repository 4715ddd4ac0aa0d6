// Fuzz target of urltok's DecodeData. Input: two bytes giving the size
// (-8..2039), then the encoded text. The output buffer holds exactly size + 1
// bytes (one byte for a negative size, which must stay untouched).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "urltok.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzenv::InputReader in(data, size);
  int out_size = static_cast<int>(in.u16() % 2048) - 8;
  std::unique_ptr<char[]> src = in.rest();
  std::size_t src_length = std::strlen(src.get());
  std::size_t block = out_size >= 0 ? static_cast<std::size_t>(out_size) + 1 : 1;
  std::unique_ptr<char[]> dst(new char[block]);
  std::memset(dst.get(), 'x', block);
  if (DecodeData(src.get(), dst.get(), out_size) != 0) std::abort();
  if (out_size < 0) {
    if (dst[0] != 'x') std::abort();  // a negative size writes nothing
    return 0;
  }
  // Terminated within the block; decoding never makes a text longer.
  std::size_t decoded = std::strlen(dst.get());
  if (decoded > static_cast<std::size_t>(out_size) || decoded > src_length) std::abort();
  return 0;
}
