// Helpers that cut a fuzz input into the arguments of a call: numbers from
// the leading bytes and NUL-terminated texts in heap blocks of exactly their
// size, so a read past a text's end is caught by the address sanitizer.
//
// Thread-safety: an InputReader belongs to one call of a fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace fuzzenv {

class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next byte, or 0 when the input is used up.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The next two bytes as an unsigned number, most significant first.
  unsigned u16() {
    unsigned high = byte();
    return (high << 8) | byte();
  }
  std::size_t remaining() const { return size_ - pos_; }

  // The next `n` bytes (fewer at the end) as a text block of exactly n + 1
  // bytes, NUL-terminated (bytes may hold further NULs).
  std::unique_ptr<char[]> text(std::size_t n, std::size_t* length = nullptr) {
    if (n > remaining()) n = remaining();
    std::unique_ptr<char[]> out(new char[n + 1]);
    if (n > 0) std::memcpy(out.get(), data_ + pos_, n);
    out[n] = '\0';
    pos_ += n;
    if (length != nullptr) *length = n;
    return out;
  }
  // The rest of the input as a NUL-terminated text block.
  std::unique_ptr<char[]> rest(std::size_t* length = nullptr) { return text(remaining(), length); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzzenv
