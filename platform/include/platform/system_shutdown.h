// Shutting the computer down on request.
//
// The request runs a command: ULM_SHUTDOWN_COMMAND when set (it receives the
// same arguments), else /sbin/shutdown. The caller must hold CAP_SYS_BOOT in
// its effective set; without it nothing is run.
//
// Thread-safety: any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// True when the calling process has CAP_SYS_BOOT in its effective set.
bool has_shutdown_privilege();

// Runs the shutdown command with `args` and waits for it. Returns its exit
// status, or -1 when it could not be started.
int run_shutdown_command(const std::vector<std::string>& args);

// Arguments of a restart now, and of an announced power-off.
std::vector<std::string> restart_now_args();
std::vector<std::string> announced_poweroff_args(const std::string& message);

}  // namespace platform
