// Raw key input from standard input, restoring the terminal afterwards.
#include "platform/console_keys.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

// Puts a terminal on standard input into byte-by-byte, unechoed mode for the reader's lifetime;
// input that is no terminal is read as it comes.
static_assert(sizeof(termios) <= 64, "termios must fit the saved area");

ConsoleKeyReader::ConsoleKeyReader() {
  if (!::isatty(STDIN_FILENO)) return;
  termios saved;
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  // Without ISIG, Ctrl+C arrives as byte 3 instead of raising SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  // Set only once the switch succeeded; otherwise the destructor leaves the terminal alone.
  std::memcpy(saved_, &saved, sizeof saved);
  restore_ = true;
}

ConsoleKeyReader::~ConsoleKeyReader() {
  if (!restore_) return;
  termios saved;
  std::memcpy(&saved, saved_, sizeof saved);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int ConsoleKeyReader::read_key() {
  unsigned char byte = 0;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    // End of input and read errors both give -1, which no byte (0 to 255) can equal.
    return -1;
  }
}

}  // namespace platform
