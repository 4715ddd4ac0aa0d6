// systemd link: sd_notify status reports, control signals, unit folder and the
// service manager command (systemctl or its ULM_SYSTEMCTL override).
#include "platform/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// Connects a daemon to systemd in both directions: status goes out through sd_notify, and incoming
// signals are translated into control requests, with service_control_signals giving the set that
// service_control_for_signal understands. Separately, run_service_manager starts the manager
// command, waits for it and can capture its standard output. Environment variables are read at
// each call, and an empty override counts as unset.
extern char** environ;

namespace platform {

bool service_notify_available() {
  const char* socket_name = std::getenv("NOTIFY_SOCKET");
  return socket_name != nullptr && socket_name[0] != '\0';
}

bool service_notify(const std::string& message) {
  if (!service_notify_available()) {
    errno = ENOTCONN;
    return false;
  }
  int result = ::sd_notify(0, message.c_str());
  if (result > 0) return true;
  // sd_notify returns 0 when it had no socket to use and a negative errno on failure; either way
  // the caller finds the reason in errno.
  errno = result < 0 ? -result : ENOTCONN;
  return false;
}

ServiceControl service_control_for_signal(int signo) {
  switch (signo) {
    case SIGTERM: return ServiceControl::kStop;
    case SIGUSR1: return ServiceControl::kPause;
    case SIGUSR2: return ServiceControl::kContinue;
    case SIGHUP: return ServiceControl::kInterrogate;
    default: return ServiceControl::kNone;
  }
}

void service_control_signals(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGUSR1);
  sigaddset(set, SIGUSR2);
  sigaddset(set, SIGHUP);
}

std::string service_unit_dir() {
  const char* dir = std::getenv("ULM_SERVICE_DIR");
  return (dir != nullptr && dir[0] != '\0') ? dir : "/etc/systemd/system";
}

int run_service_manager(const std::vector<std::string>& args, std::string* output) {
  const char* override_cmd = std::getenv("ULM_SYSTEMCTL");
  std::string program =
      (override_cmd != nullptr && override_cmd[0] != '\0') ? override_cmd : "systemctl";
  // argv needs writable strings, so the arguments are copied; the copies must stay unchanged while
  // argv points into them.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    output->clear();
    // Close-on-exec keeps both pipe ends out of the command; only the dup2 copy on its standard
    // output survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  }
  // The command runs with default signal handling even when the caller
  // blocks signals for a signal-waiting thread.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int spawn_error = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's write end must go, or the read loop below would never see end of file.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (spawn_error != 0) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return -1;
  }
  if (output != nullptr) {
    char chunk[512];
    for (;;) {
      ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Keeps the first 4096 bytes but reads on, so the command cannot block on a full pipe: with
      // 4000 held, a 512-byte chunk adds 96 and later ones 0.
      std::size_t keep = std::min<std::size_t>(static_cast<std::size_t>(n),
                                               4096 - std::min<std::size_t>(4096, output->size()));
      output->append(chunk, keep);
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Death by a signal gives -1, the same as a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace platform
