// A program started by a test, with its standard output and error captured
// into files, ended only through its own process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace testsupport {

// Path of a program built by this project (build/bin/<name>).
std::string program_path(const std::string& name);

class ChildProcess {
 public:
  // Starts `argv[0]` with `argv`, adding `extra_env` ("NAME=value") to the
  // environment. stdin is /dev/null unless `stdin_text` is given.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
               const std::string* stdin_text = nullptr);
  ~ChildProcess();  // sends SIGKILL to the child if it still runs, then reaps it
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // Sends a signal to this child only.
  bool signal(int signo);
  // Waits for the child to end. Returns true and sets the exit code (or
  // 128 + signal) when it ended within `limit`.
  bool wait_exit(std::chrono::milliseconds limit, int* exit_code);
  bool running();
  std::string stdout_text() const;
  std::string stderr_text() const;
  // Writes to the child's standard input when it was given a pipe.
  bool write_stdin(const std::string& text);
  void close_stdin();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool reaped_ = false;
  int exit_code_ = -1;
};

}  // namespace testsupport
