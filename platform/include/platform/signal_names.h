// Names of the runtime library's signals, as printed in "Signal %s Detected"
// log lines.
#pragma once

namespace platform {

// "SIGINT", "SIGILL", "SIGFPE", "SIGSEGV", "SIGTERM" or "SIGABRT"; nullptr for
// any other signal.
const char* runtime_signal_name(int signo);

}  // namespace platform
