// Service-manager link (systemd): status reports over the sd_notify protocol,
// service controls delivered as signals, the unit folder and the service
// manager command.
//
// Controls: SIGTERM = stop, SIGUSR1 = pause, SIGUSR2 = continue,
// SIGHUP = interrogate. The unit folder is ULM_SERVICE_DIR when set, else
// /etc/systemd/system; the command is ULM_SYSTEMCTL when set, else systemctl.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace platform {

// True when the process was started with a notification socket
// (NOTIFY_SOCKET), i.e. by a service manager that expects status reports.
bool service_notify_available();

// Sends one sd_notify message ("READY=1", "STATUS=...", ...; several
// assignments separated by line ends). Returns true when it was delivered;
// otherwise errno tells why.
bool service_notify(const std::string& message);

enum class ServiceControl { kNone, kStop, kPause, kContinue, kInterrogate };

// The control a signal stands for; kNone for any other signal.
ServiceControl service_control_for_signal(int signo);

// Fills `set` with the four control signals (and nothing else).
void service_control_signals(sigset_t* set);

// Folder that holds unit files.
std::string service_unit_dir();

// Runs the service manager command with `args` (for example {"stop",
// "gatemon"}) and waits for it. Its standard output goes to `output` when
// given (at most 4096 bytes kept). Returns its exit status, or -1 when it
// could not be started or was ended by a signal.
int run_service_manager(const std::vector<std::string>& args, std::string* output = nullptr);

}  // namespace platform
