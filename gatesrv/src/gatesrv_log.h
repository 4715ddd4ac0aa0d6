// Log helpers of the bridge server. Every line goes to the shared log file;
// GS_LOG lines are echoed on the console too (logputd), GS_FILE_LOG lines go
// to the file only (logput).
//
// Whether the normal lines of one client connection are written is decided
// once, when it is accepted (SessionLogLevel), and for a connection that
// waited for its request once more when its session starts: with log_type 1
// its normal lines, and those of the libraries its session calls, then cost
// neither a formatting nor a read of the configuration. Error lines, and
// every line outside a connection, follow log_type and log_name on every
// call.
#pragma once

#include "baseutil.h"

#define GS_NORMAL 1
#define GS_ERROR 0
// The normal lines of a connection that writes none skip `writer` and the
// evaluation of their arguments.
#define GS_LOG_VIA(writer, flag, ...)                                   \
  do {                                                                   \
    if ((flag) != GS_NORMAL || !gatesrv::session_normal_lines_off()) {   \
      writer((flag), __FILE__, __LINE__, __VA_ARGS__);                   \
    }                                                                    \
  } while (0)
#define GS_LOG(flag, ...) GS_LOG_VIA(logputd, flag, __VA_ARGS__)
#define GS_FILE_LOG(flag, ...) GS_LOG_VIA(logput, flag, __VA_ARGS__)

namespace gatesrv {

// Set while the current thread serves a connection whose normal lines are
// not written.
inline thread_local bool t_session_normal_lines_off = false;
// SessionLogLevel objects alive on the current thread.
inline thread_local int t_session_log_levels = 0;

inline bool session_normal_lines_off() { return t_session_normal_lines_off; }

// For the life of the object, the normal lines of the current thread are
// written or not as log_type says at its construction; one made while
// another lives on the thread keeps the decision of the outer one.
// Thread-safety: on the stack of the thread it decides for.
class SessionLogLevel {
 public:
  SessionLogLevel() {
    if (t_session_log_levels++ > 0) return;
    t_session_normal_lines_off = logwanted(GS_NORMAL) == 0;
    // The libraries the thread calls (dblink, tcplink) drop theirs too.
    logquiet(t_session_normal_lines_off ? 1 : 0);
  }
  ~SessionLogLevel() {
    if (--t_session_log_levels > 0) return;
    t_session_normal_lines_off = false;
    logquiet(0);
  }
  SessionLogLevel(const SessionLogLevel&) = delete;
  SessionLogLevel& operator=(const SessionLogLevel&) = delete;
};

}  // namespace gatesrv
