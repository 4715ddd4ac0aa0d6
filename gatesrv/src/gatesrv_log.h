// Log helpers of the bridge server. Every line goes to the shared log file;
// GS_LOG lines are echoed on the console too (logputd), GS_FILE_LOG lines go
// to the file only (logput).
//
// A client session decides once, when it starts, whether its normal lines
// are written (SessionLogLevel): with log_type 1 its normal lines then cost
// neither a formatting nor a read of the configuration. Error lines, and
// every line outside a session, follow log_type and log_name on every call.
#pragma once

#include "baseutil.h"

#define GS_NORMAL 1
#define GS_ERROR 0
#define GS_LOG(flag, ...)                                                \
  do {                                                                   \
    if ((flag) != GS_NORMAL || !gatesrv::session_normal_lines_off()) {   \
      logputd((flag), __FILE__, __LINE__, __VA_ARGS__);                  \
    }                                                                    \
  } while (0)
#define GS_FILE_LOG(flag, ...) logput((flag), __FILE__, __LINE__, __VA_ARGS__)

namespace gatesrv {

// Set while the current thread runs a session whose normal lines are not
// written.
inline thread_local bool t_session_normal_lines_off = false;

inline bool session_normal_lines_off() { return t_session_normal_lines_off; }

// For the life of the object, the normal lines of the current thread are
// written or not as log_type says at its construction. Thread-safety: one
// per session thread, on its stack.
class SessionLogLevel {
 public:
  SessionLogLevel() { t_session_normal_lines_off = logwanted(GS_NORMAL) == 0; }
  ~SessionLogLevel() { t_session_normal_lines_off = false; }
  SessionLogLevel(const SessionLogLevel&) = delete;
  SessionLogLevel& operator=(const SessionLogLevel&) = delete;
};

}  // namespace gatesrv
