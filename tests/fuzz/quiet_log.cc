// In-process log writer for the fuzz targets whose code logs on almost every
// step (the macro engine traces each token). The program's own logput,
// logputd and logdmp take the place of baseutil's for every library loaded
// with it: each call still formats its whole message (so every argument is
// read, and a bad text pointer or a missing terminator is caught by the
// sanitizers) and reads every byte of a dump, but nothing is written, which
// saves the configuration look-up, the file open and the console write of
// every line. The log writer itself has tests of its own.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "baseutil.h"

namespace {

// Script slot threads and the fuzzing thread may log at the same time.
thread_local char message[8192];
std::atomic<unsigned> sink{0};

void format(const char* source, const char* text_format, va_list args) {
  int n = std::vsnprintf(message, sizeof message, text_format, args);
  unsigned first = source != nullptr ? static_cast<unsigned char>(source[0]) : 0u;
  sink.fetch_add(static_cast<unsigned>(n) + first, std::memory_order_relaxed);
}

}  // namespace

extern "C" int logput(int, const char* source, int, const char* text_format, ...) {
  va_list args;
  va_start(args, text_format);
  format(source, text_format, args);
  va_end(args);
  return 0;
}

extern "C" int logputd(int, const char* source, int, const char* text_format, ...) {
  va_list args;
  va_start(args, text_format);
  format(source, text_format, args);
  va_end(args);
  return 0;
}

extern "C" int logdmp(int, const char* source, int, const void* data, int last,
                      const char* text_format, ...) {
  va_list args;
  va_start(args, text_format);
  format(source, text_format, args);
  va_end(args);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  unsigned sum = 0;
  for (int i = 0; bytes != nullptr && i <= last; ++i) sum += bytes[i];
  sink.fetch_add(sum, std::memory_order_relaxed);
  return 0;
}
