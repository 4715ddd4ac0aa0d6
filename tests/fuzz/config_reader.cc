// Fuzz target of the configuration file reader and writer (sub_regread and
// sub_regwrite on a private file). Input: one byte giving the name's length
// (0..47), the name, one byte giving the read buffer's size (1..256), then the
// file's text, which follows the fixed log lines. Checks: a read result is
// terminated inside the buffer (or the buffer is all zero on failure), the
// fixed first lines keep their values, and a value that was written reads
// back unchanged.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baseutil.h"
#include "fuzz_env.h"
#include "fuzz_input.h"

namespace {

void expect_log_name() {
  char value[64];
  if (sub_regread("LOG_NAME", value, sizeof value) != 0) std::abort();
  if (std::strcmp(value, "/dev/null") != 0) std::abort();
}

// Names a write must not touch: the log lines this target depends on.
bool protected_name(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    if (strncasecmp(p, "log", 3) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzenv::InputReader in(data, size);
  std::unique_ptr<char[]> name = in.text(in.byte() % 48);
  unsigned buffer_size = 1u + in.byte();
  std::size_t content_length = 0;
  std::unique_ptr<char[]> content = in.rest(&content_length);
  fuzzenv::write_config(std::string(content.get(), content_length));

  std::unique_ptr<char[]> buffer(new char[buffer_size]);
  std::memset(buffer.get(), 'x', buffer_size);
  int result = sub_regread(name.get(), buffer.get(), buffer_size);
  if (result == 0) {
    if (std::memchr(buffer.get(), '\0', buffer_size) == nullptr) std::abort();
  } else {
    if (result != -1) std::abort();
    for (unsigned i = 0; i < buffer_size; ++i) {
      if (buffer[i] != '\0') std::abort();
    }
  }
  expect_log_name();

  if (!protected_name(name.get())) {
    if (sub_regwrite(name.get(), "probe value") == 0) {
      char back[32];
      if (sub_regread(name.get(), back, sizeof back) != 0) std::abort();
      if (std::strcmp(back, "probe value") != 0) std::abort();
      expect_log_name();
    }
  }
  return 0;
}
