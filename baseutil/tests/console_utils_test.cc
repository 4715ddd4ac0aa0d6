// Hidden password input through a real pseudo-terminal and through a pipe,
// and the shutdown requests through the override command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "baseutil.h"
#include "platform/system_shutdown.h"
#include "testsupport/config_env.h"
#include "testsupport/temp_dir.h"

namespace {

struct PasswordRun {
  int result = -99;
  std::string text;     // what the function stored
  std::string console;  // what appeared on the terminal
};

// Calls sub_get_password in a child whose controlling terminal is a new
// pseudo-terminal, types `keys`, and collects what the child saw and printed.
PasswordRun run_on_pty(const std::string& keys, unsigned int size) {
  PasswordRun run;
  int result_pipe[2];
  if (pipe(result_pipe) != 0) return run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close(result_pipe[0]);
    char out[2048];
    int rc = sub_get_password("Password:", out, size);
    std::string report = std::to_string(rc) + "|" + std::string(out, strnlen(out, size));
    (void)!write(result_pipe[1], report.data(), report.size());
    _exit(0);
  }
  close(result_pipe[1]);
  // Wait for the prompt, then type.
  std::string console;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto read_some = [&](int timeout_ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) == 1) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) console.append(buf, static_cast<std::size_t>(n));
      return n > 0;
    }
    return false;
  };
  while (console.find("Password: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    read_some(100);
  }
  (void)!write(master, keys.data(), keys.size());
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    read_some(50);
  }
  while (read_some(50)) {
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  char buf[4096];
  ssize_t n = read(result_pipe[0], buf, sizeof buf);
  close(result_pipe[0]);
  close(master);
  std::string report = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  std::size_t bar = report.find('|');
  if (bar != std::string::npos) {
    run.result = std::stoi(report.substr(0, bar));
    run.text = report.substr(bar + 1);
  }
  run.console = console;
  return run;
}

TEST(GetPassword, TerminalKeys) {
  struct Case {
    std::string keys;
    unsigned int size;
    int result;
    std::string text;
    std::string console_after_prompt;
  };
  const Case cases[] = {
      {"abc\r", 16, 0, "abc", "****\r\n"},
      {"abc\r", 3, -1, "", "****\r\n"},
      {"\r", 16, 0, "", "*\r\n"},
      {"a\x03", 16, -1, "", "*"},
      {"a\bb\r", 16, 0, "a\bb", "****\r\n"},  // no editing: backspace is stored
  };
  for (const Case& c : cases) {
    PasswordRun run = run_on_pty(c.keys, c.size);
    SCOPED_TRACE(c.keys);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.text, c.text);
    std::size_t prompt = run.console.find("Password: ");
    ASSERT_NE(prompt, std::string::npos) << run.console;
    // No typed key is echoed; only asterisks and the line end.
    EXPECT_EQ(run.console.substr(prompt + 10), c.console_after_prompt);
  }
}

TEST(GetPassword, OverlongInputWritesNothingPastBuffers) {
  PasswordRun run = run_on_pty(std::string(1500, 'k') + "\r", 2048);
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.text, "");
  std::size_t prompt = run.console.find("Password: ");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_EQ(run.console.substr(prompt + 10), std::string(1023, '*') + "\r\n");
}

TEST(GetPassword, NonTerminalInputIsReadAsItComes) {
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(write(in[1], "s3cret\n", 7), 7);
  close(in[1]);
  int saved = dup(0);
  dup2(in[0], 0);
  close(in[0]);
  char out[32];
  int rc = sub_get_password("Key:", out, sizeof out);
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(out, "s3cret");
}

// The shutdown functions run ULM_SHUTDOWN_COMMAND (never the real command)
// with their arguments, when the process holds the shutdown privilege.
TEST(Shutdown, RunsOverrideCommandWithArguments) {
  testsupport::TempDir dir;
  std::string script = dir.file("fake_shutdown.sh");
  std::string record = dir.file("calls.txt");
  testsupport::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> " +
                                      record + "\necho >> " + record + "\n");
  chmod(script.c_str(), 0755);
  setenv("ULM_SHUTDOWN_COMMAND", script.c_str(), 1);
  EXPECT_EQ(sub_reboot_system(), 0);
  EXPECT_EQ(sub_reboot_system_ex(), 0);
  unsetenv("ULM_SHUTDOWN_COMMAND");
  if (platform::has_shutdown_privilege()) {
    EXPECT_EQ(testsupport::read_file(record),
              "[-r][now]\n[-P][+1][System is going down in 30 seconds]\n");
  } else {
    EXPECT_EQ(testsupport::read_file(record), "");  // no privilege: nothing is run
  }
}

}  // namespace
