// Service mode: the monitor run by systemd as a notify service. Status
// reports go out as sd_notify messages; the controls arrive as signals
// (SIGTERM stop, SIGUSR1 pause, SIGUSR2 continue, SIGHUP interrogate).
//
// Thread-safety: run_service_mode is called once, from main, before any
// other thread of the process exists.
#pragma once

namespace gatemon {

// Runs the service until a stop request and returns the process exit code.
// Without a notification socket it logs "Fatal Error : In
// StartServiceCtrlDispatcher" and returns a non-zero code at once.
int run_service_mode();

}  // namespace gatemon
