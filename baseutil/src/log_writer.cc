// Log writer: logput, logputd and logdmp append to the shared log file named
// by log_name, at the level given by log_type, both read on every call.
//
// Each call builds its whole text first and appends it with one write() on a
// descriptor opened with O_APPEND, so lines of concurrent threads and
// processes never interleave inside a line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "baseutil.h"
#include "platform/config_store.h"
#include "platform/process_ids.h"

namespace {

constexpr std::size_t kValueBuffer = 512;
constexpr std::size_t kMessageBuffer = 8192;

// Level test of every call: log_type 0 (or unreadable) writes nothing, 1 only
// error lines (flag 0), any other value everything.
bool level_allows(int flag) {
  char value[kValueBuffer];
  platform::config_read("log_type", value, sizeof value);
  int level = std::atoi(value);
  if (level == 0) return false;
  if (level == 1 && flag != 0) return false;
  return true;
}

const char* base_name(const char* path) {
  if (path == nullptr) return "";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

void format_time(char (&out)[32]) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(out, sizeof out, "%Y/%m/%d %H:%M:%S", &local);
}

// Opens the log file for appending; -1 when log_name is missing or unusable.
int open_log() {
  char name[kValueBuffer];
  if (platform::config_read("log_name", name, sizeof name) != platform::ConfigReadResult::kOk) {
    return -1;
  }
  return ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void format_message(char (&out)[kMessageBuffer], const char* format, va_list args) {
  out[0] = '\0';
  if (format != nullptr) std::vsnprintf(out, sizeof out, format, args);
}

std::string line_header(int flag, const char* time_text, const char* source, int line,
                        bool with_thread) {
  char header[256];
  const char* tag = flag != 0 ? "NORML" : "ERROR";
  if (with_thread) {
    std::snprintf(header, sizeof header, "%s*(%15.15s:%04d) %s %04d-%04d : ", time_text,
                  base_name(source), line, tag, platform::current_process_id(),
                  platform::current_thread_id());
  } else {
    std::snprintf(header, sizeof header, "%s*(%15.15s:%04d) %s %04d : ", time_text,
                  base_name(source), line, tag, platform::current_process_id());
  }
  return header;
}

// Common body of logput and logputd.
void put_line(int flag, const char* source, int line, bool echo, const char* format,
              va_list args) {
  if (!level_allows(flag)) return;
  int fd = open_log();
  if (fd < 0) return;
  char time_text[32];
  format_time(time_text);
  char message[kMessageBuffer];
  format_message(message, format, args);
  std::string text = line_header(flag, time_text, source, line, true);
  text += message;
  write_all(fd, text);
  ::close(fd);
  if (echo) {
    std::printf("%s : %s", time_text, message);
    std::fflush(stdout);
  }
}

void append_dump_line(std::string* text, const std::string& header,
                      const unsigned char* data, int start, int last) {
  *text += header;
  char cell[4];
  for (int j = 0; j < 16; ++j) {
    if (start + j > last) {
      *text += "   ";
    } else {
      std::snprintf(cell, sizeof cell, "%02X ", data[start + j]);
      *text += cell;
    }
  }
  for (int j = 0; j < 16; ++j) {
    if (start + j > last) {
      *text += ' ';
    } else {
      unsigned char c = data[start + j];
      *text += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
    }
  }
  *text += '\n';
}

}  // namespace

extern "C" int logput(int flag, const char* source, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  put_line(flag, source, line, false, format, args);
  va_end(args);
  return 0;
}

extern "C" int logputd(int flag, const char* source, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  put_line(flag, source, line, true, format, args);
  va_end(args);
  return 0;
}

extern "C" int logdmp(int flag, const char* source, int line, const void* data, int last,
                      const char* format, ...) {
  if (!level_allows(flag)) return 0;
  int fd = open_log();
  if (fd < 0) return 0;
  char time_text[32];
  format_time(time_text);
  char message[kMessageBuffer];
  va_list args;
  va_start(args, format);
  format_message(message, format, args);
  va_end(args);

  const std::string header = line_header(flag, time_text, source, line, false);
  std::string text = header + message;
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr) last = -1;
  // The first dump line is always written; further ones while i + 16 <= last.
  for (long i = 0;; i += 16) {
    append_dump_line(&text, header, bytes, static_cast<int>(i), last);
    if (i + 16 > last) break;
  }
  write_all(fd, text);
  ::close(fd);
  return 0;
}
