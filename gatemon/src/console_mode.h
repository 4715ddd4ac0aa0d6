// Console mode ("-95"): the same supervision as the service, run in the
// foreground until a signal ends it.
//
// Thread-safety: run_console_mode is called once, from main, before any other
// thread of the process exists.
#pragma once

namespace gatemon {

// Starts supervision and waits for SIGABRT, SIGFPE, SIGILL, SIGINT, SIGSEGV
// or SIGTERM; then logs the signal, sends the terminate request to the
// bridge server and ends the process with exit code 0. Never returns.
[[noreturn]] void run_console_mode();

}  // namespace gatemon
