// Names of the six runtime library signals the programs handle.
#include "platform/signal_names.h"

#include <csignal>

namespace platform {

const char* runtime_signal_name(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGSEGV: return "SIGSEGV";
    case SIGTERM: return "SIGTERM";
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

}  // namespace platform
