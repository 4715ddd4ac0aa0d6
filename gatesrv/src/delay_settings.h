// The optional settings of the bridge's fixed delays: how many idle flush
// passes a failed cached text waits before its retry, how long a request
// waits for a connection of its group, and how long the shutdown waits for
// its threads after the KILL flag. Each is read on every use; absent, the
// built-in delay applies. A value that is not a whole number in its range
// gives an error line naming the setting and the built-in delay applies.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>

namespace gatesrv {

inline constexpr int kDefaultRetryPasses = 30;  // gsv_retry_passes, 1..86400
inline constexpr int kDefaultPoolWaitSeconds = 60;  // gsv_pool_wait, 0..86400
inline constexpr int kDefaultShutdownWaitSeconds = 60;  // gsv_shutdown_wait, 0..86400

// gsv_retry_passes: idle flush passes (about a second each) before a failed
// cached text is tried again. At least 1: a slot waiting for its retry must
// differ from one being executed (countdown 0).
int retry_passes();

// gsv_pool_wait: how long a request waits for a connection of its group.
std::chrono::seconds pool_wait();

// gsv_shutdown_wait: how long after the KILL flag the threads may take to
// end before the forced shutdown.
std::chrono::seconds shutdown_wait();

}  // namespace gatesrv
