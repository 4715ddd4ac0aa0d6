// Console and system utilities: hidden password input, the two shutdown
// requests and the comparison of date-and-time records.
#include <cstdio>
#include <cstring>

#include "baseutil.h"
#include "platform/console_keys.h"
#include "platform/system_shutdown.h"

namespace {
constexpr int kCtrlC = 3;
constexpr int kMaxInput = 1023;
}  // namespace

// Keys beyond the 1023-character input text are neither stored nor echoed;
// the input still ends at Enter (and then does not fit any smaller buffer).
// End of input before Enter counts like Ctrl+C.
extern "C" int sub_get_password(const char* prompt, char* out, unsigned int size) {
  if (out != nullptr && size > 0) std::memset(out, 0, size);
  // Raw keys before the prompt appears, so nothing typed after it is echoed.
  platform::ConsoleKeyReader keys;
  std::printf("%s ", prompt != nullptr ? prompt : "");
  std::fflush(stdout);

  char text[kMaxInput + 1];
  int length = 0;
  bool overflowed = false;
  for (;;) {
    int key = keys.read_key();
    if (key < 0 || key == kCtrlC) return -1;
    if (length < kMaxInput) {
      text[length++] = static_cast<char>(key);
      std::fputs("*", stdout);
      std::fflush(stdout);
    } else {
      overflowed = true;
    }
    if (key == '\r' || key == '\n') break;
  }
  std::fputs("\n", stdout);
  std::fflush(stdout);
  if (!overflowed) --length;  // drop the Enter
  text[length] = '\0';
  if (overflowed || out == nullptr || static_cast<unsigned int>(length) + 1 > size) return -1;
  std::memcpy(out, text, static_cast<std::size_t>(length) + 1);
  return 0;
}

extern "C" int sub_reboot_system(void) {
  if (!platform::has_shutdown_privilege()) return 0;
  platform::run_shutdown_command(platform::restart_now_args());
  return 0;
}

extern "C" int sub_reboot_system_ex(void) {
  if (!platform::has_shutdown_privilege()) return 0;
  platform::run_shutdown_command(
      platform::announced_poweroff_args("System is going down in 30 seconds"));
  return 0;
}

extern "C" int sub_timecmp(const int* a, const int* b) {
  for (int k = 0; k < 6; ++k) {
    if (a[k] > b[k]) return k + 1;
    if (a[k] < b[k]) return -(k + 1);
  }
  return 0;
}
