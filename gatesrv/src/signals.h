// Signal handling of the bridge server. SIGINT and SIGTERM are taken by a
// dedicated thread (sigwait), which logs off, backs up the whole write cache
// under its lock and ends the process with exit code 0. The fault signals
// SIGSEGV, SIGFPE, SIGILL and SIGABRT get a handler that only try-locks the
// cache for its backup and never waits.
//
// Thread-safety: install_signal_handling is called once by the main thread
// before any other thread starts (the blocked signal mask is inherited).
#pragma once

namespace gatesrv {

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it
// starts later), ignores SIGPIPE, starts the signal thread and installs the
// fault handler. Returns false when the signal thread cannot be started.
bool install_signal_handling();

}  // namespace gatesrv
