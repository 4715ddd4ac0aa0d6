// Fuzz target of every q931text decoder and both name lookups. Input: one
// byte choosing the function, then its argument: for a lookup two bytes of
// code (signed), for a decoder the element's bytes from its identifier on.
// The element is handed over in a heap block of exactly the bytes the
// decoder may read by its contract (the whole element as its length octet
// gives it, or the decoder's documented minimum when that is larger), zero
// padded when the input is shorter; the record is a heap block of its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_env.h"
#include "q931text.h"

namespace {

using Element = std::vector<unsigned char>;

// Bytes a decoder may read beyond the element's own size, from its contract.
using MinimumFn = std::size_t (*)(const unsigned char* head);

std::size_t at_least(std::size_t n) { return n; }

template <typename Record>
int decode(int (*fn)(const unsigned char*, Record*), const unsigned char* ie) {
  std::unique_ptr<Record> out(new Record);
  std::memset(out.get(), 0xA5, sizeof(Record));
  int result = fn(ie, out.get());
  if (result != 0 && result != -1) std::abort();
  return result;
}

struct Decoder {
  int (*run)(const unsigned char* ie);
  std::size_t (*minimum)(const unsigned char* head);  // head holds at least 4 bytes
};

#define DECODER(fn, min_expr)                                                   \
  Decoder {                                                                     \
    [](const unsigned char* ie) { return decode(fn, ie); },                     \
        [](const unsigned char* head) -> std::size_t { (void)head; return min_expr; } \
  }

const Decoder kDecoders[] = {
    DECODER(sub_xf_455, at_least(6)),
    DECODER(sub_xf_456, at_least(2)),
    DECODER(sub_xf_457, at_least(3)),
    DECODER(sub_xf_458, at_least(3)),
    DECODER(sub_xf_459, at_least(3)),
    DECODER(sub_xf_4510, (head[2] & 0x80) == 0 ? 4 : 3),
    DECODER(sub_xf_4511, at_least(3)),
    DECODER(sub_xf_4512, (head[2] & 0x80) == 0 ? 5 : 4),
    DECODER(sub_xf_4513, (head[2] & 0x40) != 0 ? 4 : 3),
    DECODER(sub_xf_4514, at_least(1)),
    DECODER(sub_xf_4515, at_least(8)),
    DECODER(sub_xf_4516, at_least(2)),
    DECODER(sub_xf_4517, (head[3] & 0x80) == 0 && static_cast<signed char>(head[1]) > 2 ? 5 : 4),
    DECODER(sub_xf_4518, at_least(2)),
    DECODER(sub_xf_4519, at_least(15)),
    DECODER(sub_xf_4521, static_cast<signed char>(head[2]) >= 1
                             ? 4 + static_cast<std::size_t>(static_cast<signed char>(head[2]))
                             : 4),
    DECODER(sub_xf_4522, at_least(3)),
    DECODER(sub_xf_4523, at_least(4)),
    DECODER(sub_xf_4525, at_least(3)),
    DECODER(sub_xf_4528, at_least(3)),
    DECODER(sub_xf_4529, at_least(3)),
    DECODER(sub_xf_4530, at_least(3)),
};
constexpr std::size_t kDecoderCount = sizeof kDecoders / sizeof kDecoders[0];

void lookup(bool message_type, int code) {
  // 32 bytes each suffice by the lookups' contract.
  std::unique_ptr<char[]> ja(new char[32]);
  std::unique_ptr<char[]> en(new char[32]);
  std::memset(ja.get(), 'x', 32);
  std::memset(en.get(), 'x', 32);
  int result = message_type ? sub_msg_type(code, ja.get(), en.get())
                            : sub_info_elem(code, ja.get(), en.get());
  if (result == -1) {
    if (ja[0] != 'x' || en[0] != 'x') std::abort();  // unknown: buffers untouched
    return;
  }
  if (std::memchr(ja.get(), '\0', 32) == nullptr || std::memchr(en.get(), '\0', 32) == nullptr) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool configured = [] {
    fuzzenv::write_config("");
    return true;
  }();
  (void)configured;
  if (size == 0) return 0;
  std::size_t choice = data[0] % (kDecoderCount + 2);
  const std::uint8_t* arg = data + 1;
  std::size_t arg_size = size - 1;
  if (choice >= kDecoderCount) {
    int code = 0;
    if (arg_size >= 2) code = static_cast<std::int16_t>((arg[0] << 8) | arg[1]);
    lookup(choice == kDecoderCount, code);
    return 0;
  }
  unsigned char head[4] = {0, 0, 0, 0};
  std::memcpy(head, arg, arg_size < 4 ? arg_size : 4);
  std::size_t element_size = 2 + head[1];
  std::size_t readable = kDecoders[choice].minimum(head);
  if (readable < element_size) readable = element_size;
  std::unique_ptr<unsigned char[]> ie(new unsigned char[readable]);
  std::memset(ie.get(), 0, readable);
  std::memcpy(ie.get(), arg, arg_size < readable ? arg_size : readable);
  kDecoders[choice].run(ie.get());
  return 0;
}
