// File contexts: loading script files, the forward and backward line readers,
// statement lines and the procedure search.
#include "contexts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "engine_log.h"
#include "records.h"
#include "text_scan.h"

namespace macroeng {
namespace {

// A script text block carries this many zero bytes behind the file's bytes.
constexpr int kTextSlack = 512;

struct FileContext {
  std::atomic<int> in_use;
  platform::GlobalHandle text;
  platform::GlobalHandle local_area;
  std::int32_t pos;
  std::int32_t size;
  bool line_cut;
};

FileContext g_contexts[kContextCount];

FileContext* claimed(int context) {
  if (context < 0 || context >= kContextCount) return nullptr;
  FileContext* record = &g_contexts[context];
  return record->in_use.load(std::memory_order_acquire) == 1 ? record : nullptr;
}

int claim_context() {
  for (int i = 0; i < kContextCount; ++i) {
    int expected = 0;
    if (g_contexts[i].in_use.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
      return i;
    }
  }
  return -1;
}

void release_context(FileContext* record) {
  record->text = nullptr;
  record->local_area = nullptr;
  record->pos = 0;
  record->size = 0;
  record->line_cut = false;
  record->in_use.store(0, std::memory_order_release);
}

// Bounded view of a context's text: a position outside the block reads as a
// zero byte.
class TextView {
 public:
  explicit TextView(platform::GlobalHandle handle)
      : handle_(handle),
        data_(static_cast<const char*>(platform::global_lock(handle))),
        size_(static_cast<long>(platform::global_size(handle))) {}
  ~TextView() {
    if (data_ != nullptr) platform::global_unlock(handle_);
  }
  TextView(const TextView&) = delete;
  TextView& operator=(const TextView&) = delete;
  bool ok() const { return data_ != nullptr; }
  char at(long pos) const { return pos < 0 || pos >= size_ ? '\0' : data_[pos]; }

 private:
  platform::GlobalHandle handle_;
  const char* data_;
  long size_;
};

bool is_line_end(char ch) { return ch == '\n' || ch == '\0'; }

// Copies the line starting at pos up to its line feed or zero byte, cutting it
// at 1023 characters. Returns the position of the character that ended it.
long copy_line(const TextView& text, long pos, char* out, bool* cut) {
  std::size_t n = 0;
  *cut = false;
  while (!is_line_end(text.at(pos))) {
    if (n + 1 < kLineSize) {
      out[n++] = text.at(pos);
    } else {
      *cut = true;
    }
    ++pos;
  }
  out[n] = '\0';
  return pos;
}

// Reads the whole file into block, turning each CR LF into LF as a text-mode
// read does. Returns false on a read error.
bool read_text(int fd, char* block, std::int32_t size) {
  std::int32_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, block + got, static_cast<std::size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::int32_t>(n);
  }
  std::int32_t out = 0;
  for (std::int32_t i = 0; i < got; ++i) {
    if (block[i] == '\r' && i + 1 < got && block[i + 1] == '\n') continue;
    block[out++] = block[i];
  }
  std::memset(block + out, 0, static_cast<std::size_t>(got - out));
  return true;
}

}  // namespace

int scr_open_file(const char* path) {
  SCR_LOG("Macro Processor Start\n");
  int context = claim_context();
  if (context < 0) return -1;
  FileContext& record = g_contexts[context];

  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    SCR_LOG("File %s open error\n", path);
    if (fd >= 0) ::close(fd);
    release_context(&record);
    return -1;
  }
  if (info.st_size > INT_MAX - kTextSlack) {
    SCR_LOG("File %s too large\n", path);
    ::close(fd);
    release_context(&record);
    return -1;
  }
  std::int32_t size = static_cast<std::int32_t>(info.st_size);
  platform::GlobalHandle text = platform::global_alloc(static_cast<std::size_t>(size) + kTextSlack);
  if (text == nullptr) {
    SCR_LOG("Global Alloc %d Error\n", size + kTextSlack);
    ::close(fd);
    release_context(&record);
    return -1;
  }
  platform::GlobalHandle local = platform::global_alloc(kAreaBytes);
  if (local == nullptr) {
    SCR_LOG("Global Alloc %d Error\n", static_cast<int>(kAreaBytes));
    ::close(fd);
    platform::global_free(text);
    release_context(&record);
    return -1;
  }
  bool read_ok = read_text(fd, static_cast<char*>(platform::global_lock(text)), size);
  platform::global_unlock(text);
  ::close(fd);
  if (!read_ok) {
    SCR_LOG("File %s open error\n", path);
    platform::global_free(text);
    platform::global_free(local);
    release_context(&record);
    return -1;
  }
  record.text = text;
  record.local_area = local;
  record.pos = 0;
  record.size = size;
  record.line_cut = false;
  return context;
}

int scr_close_file(int context) {
  FileContext* record = claimed(context);
  if (record == nullptr) return 0;
  platform::global_free(record->text);
  platform::global_free(record->local_area);
  release_context(record);
  return 0;
}

int scr_clone_context(int context) {
  FileContext* source = claimed(context);
  if (source == nullptr) return -1;
  int clone = claim_context();
  if (clone < 0) return -1;
  FileContext& record = g_contexts[clone];
  platform::GlobalHandle local = platform::global_alloc(kAreaBytes);
  if (local == nullptr) {
    SCR_LOG("Global Alloc %d Error\n", static_cast<int>(kAreaBytes));
    release_context(&record);
    return -1;
  }
  record.text = source->text;
  record.local_area = local;
  record.pos = source->pos;
  record.size = source->size;
  record.line_cut = false;
  return clone;
}

void scr_release_clone(int context) {
  FileContext* record = claimed(context);
  if (record == nullptr) return;
  platform::global_free(record->local_area);
  release_context(record);
}

int scr_read_line(int context, char* out) {
  out[0] = '\0';
  FileContext* record = claimed(context);
  TextView text(record == nullptr ? nullptr : record->text);
  if (!text.ok()) {
    SCR_LOG("Global Lock Error\n");
    return -1;
  }
  if (record->pos >= record->size) return 0;
  bool cut = false;
  long end = copy_line(text, record->pos, out, &cut);
  record->line_cut = cut;
  record->pos = static_cast<std::int32_t>(end + 1);
  return text.at(end) == '\n' ? 1 : 0;
}

int scr_read_prev_line(int context, char* out) {
  out[0] = '\0';
  FileContext* record = claimed(context);
  TextView text(record == nullptr ? nullptr : record->text);
  if (!text.ok()) {
    SCR_LOG("Global Lock Error\n");
    return -1;
  }
  long pos = record->pos;
  if (pos <= 0) {
    SCR_LOG("File Pointer zero\n");
    record->pos = 0;
    return 0;
  }
  // Back to the line end before the current line, then twice to the start of
  // the line before that; a position before the text reads as a zero byte.
  // At the end of the text (a zero byte) the line end is the byte before, as
  // it is for an empty line; so NEXT as the text's last line still finds the
  // line before it first.
  if (text.at(pos) == '\n' || text.at(pos) == '\0') {
    --pos;
  } else {
    while (!is_line_end(text.at(pos))) --pos;
  }
  for (int round = 0; round < 2; ++round) {
    --pos;
    while (!is_line_end(text.at(pos))) --pos;
  }
  ++pos;
  bool cut = false;
  long end = copy_line(text, pos, out, &cut);
  record->line_cut = cut;
  pos = end + 1;
  if (pos <= 0) {
    record->pos = 0;
    return 0;
  }
  record->pos = static_cast<std::int32_t>(pos);
  return 1;
}

int scr_next_statement(int context, char* out, std::size_t size) {
  std::memset(out, 0, size);
  char line[kLineSize];
  for (;;) {
    if (scr_read_line(context, line) <= 0) return 0;
    const char* start = skip_blanks(line);
    if (*start == '\0') continue;
    SCR_LOG("data = (%s)\n", start);
    std::size_t n = std::strlen(start);
    if (n >= size) n = size - 1;
    std::memcpy(out, start, n);
    return 1;
  }
}

int scr_find_proc(int context, const char* name) {
  FileContext* record = claimed(context);
  if (record == nullptr) return -1;
  record->pos = 0;
  char line[kLineSize];
  std::size_t length = std::strlen(name);
  while (scr_next_statement(context, line, sizeof line) > 0) {
    if (!starts_with_keyword(line, "proc", "PROC")) continue;
    const char* rest = skip_blanks(line + 4);
    if (*rest == '\0') continue;
    if (std::strncmp(rest, name, length) == 0) {
      SCR_LOG("Function found\n");
      return 0;
    }
  }
  return -1;
}

bool scr_line_was_cut(int context) {
  FileContext* record = claimed(context);
  return record != nullptr && record->line_cut;
}

int scr_context_pos(int context) {
  FileContext* record = claimed(context);
  return record == nullptr ? 0 : record->pos;
}

void scr_set_context_pos(int context, int pos) {
  if (FileContext* record = claimed(context)) record->pos = pos;
}

platform::GlobalHandle context_local_area(int context) {
  FileContext* record = claimed(context);
  return record == nullptr ? nullptr : record->local_area;
}

}  // namespace macroeng
