// Fuzz target of urltok's GetToken. Input: one byte giving the name's length
// (0..63), the name, then the query string. The value buffer holds exactly
// strlen(query) + 1 bytes, the size the function promises to stay within.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "urltok.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzenv::InputReader in(data, size);
  std::size_t name_length = in.byte() % 64;
  std::unique_ptr<char[]> name = in.text(name_length);
  std::unique_ptr<char[]> query = in.rest();
  std::size_t query_length = std::strlen(query.get());
  std::unique_ptr<char[]> value(new char[query_length + 1]);
  std::memset(value.get(), 'x', query_length + 1);
  int result = GetToken(query.get(), name.get(), value.get());
  if (result != 0 && result != -1) std::abort();
  // The value is always a terminated text no longer than the query.
  if (std::strlen(value.get()) > query_length) std::abort();
  if (result == -1 && value[0] != '\0') std::abort();
  return 0;
}
