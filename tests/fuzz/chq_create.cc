// Fuzz target of chainstore's chq_create. Input: two 32-bit signed numbers
// (count and data size, most significant byte first). Sizes that do not fit
// a 32-bit block size must be refused; blocks up to 1 MiB are created and
// their whole layout checked; larger valid blocks are not allocated here.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "baseutil.h"
#include "chainstore.h"
#include "fuzz_env.h"
#include "fuzz_input.h"

namespace {

constexpr std::int64_t kLargestChecked = 1 << 20;

std::int32_t word(fuzzenv::InputReader* in) {
  std::uint32_t high = in->u16();
  return static_cast<std::int32_t>((high << 16) | in->u16());
}

std::int32_t read_word(const unsigned char* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool configured = [] {
    fuzzenv::write_config("");
    return true;
  }();
  (void)configured;
  fuzzenv::InputReader in(data, size);
  std::int32_t count = word(&in);
  std::int32_t data_size = word(&in);
  const bool valid = count >= 0 && data_size >= 0;
  const std::int64_t block =
      valid ? static_cast<std::int64_t>(count) * (static_cast<std::int64_t>(data_size) + 8) + 24 : -1;
  const bool fits = valid && block <= INT32_MAX;
  if (fits && block > kLargestChecked) return 0;

  void* handle = chq_create(count, data_size);
  if (!fits) {
    if (handle != nullptr) std::abort();
    return 0;
  }
  if (handle == nullptr) std::abort();
  if (static_cast<std::int64_t>(global_size(handle)) < block) std::abort();
  const unsigned char* p = static_cast<const unsigned char*>(global_lock(handle));
  if (p == nullptr) std::abort();
  if (read_word(p) != count || read_word(p + 4) != data_size) std::abort();
  // The free chain starts at element 0, even in a block without elements (the
  // stored format readers rely on).
  if (read_word(p + 8) != 0) std::abort();
  if (read_word(p + 12) != 0 || read_word(p + 16) != CHQ_NONE || read_word(p + 20) != CHQ_NONE) {
    std::abort();
  }
  const std::int64_t stride = static_cast<std::int64_t>(data_size) + 8;
  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned char* element = p + 24 + i * stride;
    std::int32_t next = read_word(element);
    std::int32_t prev = read_word(element + 4);
    if (next != (i + 1 < count ? i + 1 : CHQ_NONE)) std::abort();
    if (prev != (i > 0 ? i - 1 : CHQ_NONE)) std::abort();
    for (std::int32_t b = 0; b < data_size; ++b) {
      if (element[8 + b] != 0) std::abort();
    }
  }
  global_unlock(handle);
  if (global_free(handle) != nullptr) std::abort();
  return 0;
}
