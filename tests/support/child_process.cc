// Child programs for end-to-end tests: started with posix_spawn, output in
// files, ended only by their own pid.
#include "testsupport/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

// Starts a program with a chosen environment, captures its output in files under dir_ and tracks
// it until it is reaped. The constructor does the whole launch; afterwards wait_exit is the
// polling core, and running is a zero-time call of it. Both signal and the destructor depend on
// reaped_, which wait_exit sets once the exit status has been collected. Input can be fed through
// a pipe until close_stdin ends it.
extern char** environ;

namespace testsupport {

std::string program_path(const std::string& name) {
  const char* bin = std::getenv("ULM_BIN_DIR");
  return std::string(bin != nullptr ? bin : "build/bin") + "/" + name;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env,
                           const std::string* stdin_text) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const std::string& add : extra_env) {
    std::string name = add.substr(0, add.find('='));
    // The comparison includes the equals sign, so adding A=1 drops A=0 but keeps AB=2. A later
    // entry in extra_env replaces an earlier one of the same name.
    std::erase_if(env_strings, [&](const std::string& s) { return s.rfind(name + "=", 0) == 0; });
    env_strings.push_back(add);
  }
  std::vector<char*> envp;
  // Pointers are taken only once env_strings has stopped growing, since a reallocation would leave
  // them dangling.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  // Both ends are close-on-exec, so the child keeps only the copy on descriptor 0. If it also held
  // the write end, it would never see end of input.
  if (stdin_text != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, dir_.file("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, dir_.file("stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask and default dispositions keep signals that the test process blocks or ignores
  // from being blocked or ignored in the child.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn does not search PATH, so argv must start with a usable path. A pid_ of -1 marks a
  // failed start for the other methods.
  if (::posix_spawn(&pid_, argp[0], &actions, &attr, argp.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pipe_fds[0] >= 0) {
    ::close(pipe_fds[0]);
    stdin_fd_ = pipe_fds[1];
    // An empty text still leaves the pipe open for later write_stdin calls, whereas a null one
    // gave the child /dev/null.
    if (stdin_text != nullptr && !stdin_text->empty()) write_stdin(*stdin_text);
  }
}

ChildProcess::~ChildProcess() {
  close_stdin();
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// After reaping, the system may give the pid to another process, hence the reaped_ test.
bool ChildProcess::signal(int signo) { return pid_ > 0 && !reaped_ && ::kill(pid_, signo) == 0; }

bool ChildProcess::wait_exit(std::chrono::milliseconds limit, int* exit_code) {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      // Death by signal is reported the way shells do it: SIGKILL, number 9, gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) return false;
    // The deadline is tested after waitpid, so even a limit of zero polls once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (exit_code != nullptr) *exit_code = exit_code_;
  return true;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int code = 0;
  // This may reap the child; the stored exit code stays available to a later wait_exit.
  return !wait_exit(std::chrono::milliseconds(0), &code);
}

std::string ChildProcess::stdout_text() const { return read_file(dir_.file("stdout")); }
std::string ChildProcess::stderr_text() const { return read_file(dir_.file("stderr")); }

bool ChildProcess::write_stdin(const std::string& text) {
  if (stdin_fd_ < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Resetting to -1 makes a second close harmless and later writes return false.
  stdin_fd_ = -1;
}

}  // namespace testsupport
