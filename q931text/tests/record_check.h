// Test helpers for the decoders: element bytes in heap buffers of exactly
// the given size (so the address sanitizer catches any read past them),
// records handed in with leftover contents, and whole-record comparison
// against an expected record built from zero.
#ifndef Q931TEXT_TESTS_RECORD_CHECK_H
#define Q931TEXT_TESTS_RECORD_CHECK_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "q931text.h"

namespace q931test {

// Element bytes in a heap block of exactly size() bytes.
class Bytes {
 public:
  Bytes(std::initializer_list<int> bytes) : Bytes(std::vector<int>(bytes)) {}
  explicit Bytes(const std::vector<int>& bytes) : size_(bytes.size()) {
    data_ = std::make_unique<unsigned char[]>(size_);
    for (std::size_t i = 0; i < size_; ++i) data_[i] = static_cast<unsigned char>(bytes[i]);
  }
  // The bytes followed by zero bytes up to `total` bytes.
  Bytes padded(std::size_t total) const {
    std::vector<int> v(data_.get(), data_.get() + size_);
    if (v.size() < total) v.resize(total, 0);
    return Bytes(v);
  }
  const unsigned char* get() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  std::unique_ptr<unsigned char[]> data_;
};

// A heap record filled with leftover bytes, as a caller might reuse one.
template <typename Record>
std::unique_ptr<Record> dirty_record() {
  auto r = std::make_unique<Record>();
  std::memset(r.get(), 0xA5, sizeof(Record));
  return r;
}

inline void set_text(ie_text& t, const char* ja, const char* en) {
  std::memset(&t, 0, sizeof t);
  std::snprintf(t.ja, sizeof t.ja, "%s", ja);
  std::snprintf(t.en, sizeof t.en, "%s", en);
}

// Lists the first differing 4-byte words of two records of the same type.
inline std::string record_diff(const void* want, const void* got, std::size_t size) {
  const auto* a = static_cast<const unsigned char*>(want);
  const auto* b = static_cast<const unsigned char*>(got);
  std::string out;
  int shown = 0;
  for (std::size_t off = 0; off < size && shown < 8; off += 4) {
    if (std::memcmp(a + off, b + off, 4) == 0) continue;
    int32_t wa, wb;
    std::memcpy(&wa, a + off, 4);
    std::memcpy(&wb, b + off, 4);
    char line[96];
    std::snprintf(line, sizeof line, "offset %zu: want %d got %d\n", off, wa, wb);
    out += line;
    ++shown;
  }
  return out;
}

// The decoded record equals the expected one byte for byte.
template <typename Record>
::testing::AssertionResult same_record(const Record& want, const Record& got) {
  if (std::memcmp(&want, &got, sizeof(Record)) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << record_diff(&want, &got, sizeof(Record));
}

// Hexadecimal bytes of a NUL-terminated text, e.g. "8CC4 90DD" -> "8CC490DD".
inline std::string hex_of(const char* s) {
  std::string out;
  char b[3];
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    std::snprintf(b, sizeof b, "%02X", *p);
    out += b;
  }
  return out;
}

}  // namespace q931test

#endif  // Q931TEXT_TESTS_RECORD_CHECK_H
