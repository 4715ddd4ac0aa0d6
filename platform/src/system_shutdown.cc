// Shutdown requests: capability check and the shutdown command (or its override).
#include "platform/system_shutdown.h"

#include <linux/capability.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace platform {

bool has_shutdown_privilege() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_SYS_BOOT / 32].effective & (1u << (CAP_SYS_BOOT % 32))) != 0;
}

int run_shutdown_command(const std::vector<std::string>& args) {
  const char* override_cmd = std::getenv("ULM_SHUTDOWN_COMMAND");
  std::string program = (override_cmd != nullptr && override_cmd[0] != '\0') ? override_cmd
                                                                              : "/sbin/shutdown";
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> restart_now_args() { return {"-r", "now"}; }

// shutdown(8) schedules in whole minutes: the announced power-off happens
// after one minute, with the caller's message broadcast to logged-in users.
std::vector<std::string> announced_poweroff_args(const std::string& message) {
  return {"-P", "+1", message};
}

}  // namespace platform
