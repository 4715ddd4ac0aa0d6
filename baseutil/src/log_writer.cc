// Log writer: logput, logputd and logdmp append to the shared log file named
// by log_name, at the level given by log_type. Both values count from the
// next call after they change.
//
// Each call builds its whole text first and appends it with one write() on a
// descriptor opened with O_APPEND, so lines of concurrent threads and
// processes never interleave inside a line. The descriptor stays open between
// calls; it is opened again when log_name changes or when the file it names
// is renamed, removed or replaced (logrotate's move-and-create), which a
// change watch on the log's folder reports without any lookup.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "baseutil.h"
#include "platform/config_store.h"
#include "platform/path_watch.h"
#include "platform/process_ids.h"

namespace {

constexpr std::size_t kValueBuffer = 512;
constexpr std::size_t kMessageBuffer = 8192;
constexpr std::size_t kHeaderBuffer = 256;

// An open log descriptor; closed when the last call using it is done.
struct LogFile {
  explicit LogFile(int descriptor) : fd(descriptor) {}
  ~LogFile() { ::close(fd); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  const int fd;
};

// The descriptor kept for the process, guarded by platform's watch lock.
// Allocated once and never freed: threads may log while the process exits.
struct LogState {
  platform::PathWatch watch{platform::PathWatch::kName};
  std::string name;  // log_name the descriptor was opened for
  std::shared_ptr<LogFile> file;
};

LogState& log_state() {
  static LogState* const instance = new LogState;
  return *instance;
}

// Set by logquiet(1): the thread's normal lines are dropped at once.
thread_local bool t_normal_lines_quiet = false;

bool dropped_at_once(int flag) { return flag != 0 && t_normal_lines_quiet; }

// Whether a line of `flag` is written, with log_name into `name`: log_type 0
// (or unreadable) writes nothing, 1 only error lines (flag 0), any other
// value everything; no log_name writes nothing.
bool line_wanted(int flag, char (&name)[kValueBuffer]) {
  char level_text[kValueBuffer];
  platform::ConfigQuery queries[2] = {
      {"log_type", level_text, sizeof level_text, platform::ConfigReadResult::kNoValue},
      {"log_name", name, sizeof name, platform::ConfigReadResult::kNoValue},
  };
  platform::config_read_several(queries, 2);
  int level = std::atoi(level_text);
  if (level == 0) return false;
  if (level == 1 && flag != 0) return false;
  return queries[1].result == platform::ConfigReadResult::kOk;
}

// The log file to write a line of `flag` to, or nullptr when the line is not
// written (line_wanted) or the file cannot be opened.
std::shared_ptr<LogFile> log_file_for(int flag) {
  if (dropped_at_once(flag)) return nullptr;
  char name[kValueBuffer];
  if (!line_wanted(flag, name)) return nullptr;

  std::lock_guard<std::mutex> hold(platform::path_watch_mutex());
  LogState& state = log_state();
  // The poll of the configuration read above also told the log's watch what
  // happened to the file.
  if (state.file == nullptr || state.name != name || state.watch.stale()) {
    state.file.reset();
    state.name = name;
    state.watch.arm(state.name);  // before the open: a move after it is seen
    int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd >= 0) state.file = std::make_shared<LogFile>(fd);
  }
  return state.file;
}

const char* base_name(const char* path) {
  if (path == nullptr) return "";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

// The local time as "%Y/%m/%d %H:%M:%S", formatted once per second and thread.
void format_time(char (&out)[32]) {
  thread_local std::time_t formatted_second = -1;
  thread_local char formatted[32];
  std::time_t now = std::time(nullptr);
  if (now != formatted_second) {
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(formatted, sizeof formatted, "%Y/%m/%d %H:%M:%S", &local);
    formatted_second = now;
  }
  std::memcpy(out, formatted, sizeof out);
}

void write_all(int fd, const char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Formats the message (cut to the buffer); returns its length up to the
// first NUL, as the line carries it.
std::size_t format_message(char (&out)[kMessageBuffer], const char* format, va_list args) {
  out[0] = '\0';
  if (format != nullptr && std::vsnprintf(out, sizeof out, format, args) < 0) out[0] = '\0';
  return std::strlen(out);
}

// Writes the line header into out; returns its length.
std::size_t line_header(char (&out)[kHeaderBuffer], int flag, const char* time_text,
                        const char* source, int line, bool with_thread) {
  const char* tag = flag != 0 ? "NORML" : "ERROR";
  int n;
  if (with_thread) {
    n = std::snprintf(out, sizeof out, "%s*(%15.15s:%04d) %s %04d-%04d : ", time_text,
                      base_name(source), line, tag, platform::current_process_id(),
                      platform::current_thread_id());
  } else {
    n = std::snprintf(out, sizeof out, "%s*(%15.15s:%04d) %s %04d : ", time_text,
                      base_name(source), line, tag, platform::current_process_id());
  }
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) < sizeof out ? static_cast<std::size_t>(n) : sizeof out - 1;
}

// Shows "time : message" on standard output with one write(), after any
// text that others left in stdout's buffer, so that the console keeps the
// order of the lines and threads do not hold stdout's lock for a system call.
// `scratch` is the caller's line buffer, free again once the file has it.
void echo_line(char (&scratch)[kHeaderBuffer + kMessageBuffer], const char* time_text,
               const char* message, std::size_t message_size) {
  std::size_t time_size = std::strlen(time_text);
  std::memcpy(scratch, time_text, time_size);
  std::memcpy(scratch + time_size, " : ", 3);
  std::memcpy(scratch + time_size + 3, message, message_size);
  std::fflush(stdout);
  write_all(STDOUT_FILENO, scratch, time_size + 3 + message_size);
}

// Common body of logput and logputd.
void put_line(int flag, const char* source, int line, bool echo, const char* format,
              va_list args) {
  std::shared_ptr<LogFile> file = log_file_for(flag);
  if (file == nullptr) return;
  char time_text[32];
  format_time(time_text);
  char text[kHeaderBuffer + kMessageBuffer];
  char header[kHeaderBuffer];
  std::size_t header_size = line_header(header, flag, time_text, source, line, true);
  char message[kMessageBuffer];
  std::size_t message_size = format_message(message, format, args);
  std::memcpy(text, header, header_size);
  std::memcpy(text + header_size, message, message_size);
  write_all(file->fd, text, header_size + message_size);
  if (echo) echo_line(text, time_text, message, message_size);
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

extern "C" int logwanted(int flag) {
  if (dropped_at_once(flag)) return 0;
  char name[kValueBuffer];
  return line_wanted(flag, name) ? 1 : 0;
}

extern "C" int logquiet(int on) {
  t_normal_lines_quiet = on != 0;
  return 0;
}

extern "C" int logdmp(int flag, const char* source, int line, const void* data, int last,
                      const char* format, ...) {
  std::shared_ptr<LogFile> file = log_file_for(flag);
  if (file == nullptr) return 0;
  char time_text[32];
  format_time(time_text);
  char message[kMessageBuffer];
  va_list args;
  va_start(args, format);
  std::size_t message_size = format_message(message, format, args);
  va_end(args);

  char header_text[kHeaderBuffer];
  const std::string header(header_text,
                           line_header(header_text, flag, time_text, source, line, false));
  std::string text = header;
  text.append(message, message_size);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr) last = -1;
  // The first dump line is always written; further ones while i + 16 <= last.
  for (long i = 0;; i += 16) {
    append_dump_line(&text, header, bytes, static_cast<int>(i), last);
    if (i + 16 > last) break;
  }
  write_all(file->fd, text.data(), text.size());
  return 0;
}
