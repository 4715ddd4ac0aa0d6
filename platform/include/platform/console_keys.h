// Console key input without echo.
//
// On a terminal, standard input is switched to raw keys (no echo, no line
// editing, Ctrl+C delivered as byte 3, Enter as CR) for the reader's lifetime.
// When standard input is not a terminal, bytes are read as they come so that
// tools can be scripted.
//
// Thread-safety: one reader at a time per process.
#pragma once

namespace platform {

class ConsoleKeyReader {
 public:
  ConsoleKeyReader();
  ~ConsoleKeyReader();
  ConsoleKeyReader(const ConsoleKeyReader&) = delete;
  ConsoleKeyReader& operator=(const ConsoleKeyReader&) = delete;

  // Next key code (0..255), or -1 at end of input or on a read error.
  int read_key();

 private:
  bool restore_ = false;
  unsigned char saved_[64] = {};  // struct termios, kept opaque here
};

}  // namespace platform
