// Stopping the bridge server when the monitor stops: the terminate request,
// asked again while the bridge server still runs and the time allows, and
// the wait for the bridge server to end, both within the monitor's stop time
// limit (the value proc_stop_wait, in seconds; 60 when it is missing or not
// a number). The monitor never kills the bridge server: one that outlasts
// the limit is left running.
//
// Thread-safety: any thread; begin_stop sets the monitor's stopping flag
// (an atomic), the other two keep no state and block the caller.
#pragma once

#include "bridge_lock.h"

namespace gatemon {

// Marks the stop as under way (the supervision starts no bridge server from
// now on) and returns the end of the stop time limit, counted from now.
StopClock::time_point begin_stop();

// Sends the terminate request. When it gets no reply (or fails) while a
// bridge server still holds its lock, it is sent again, a second apart,
// until it is answered, the bridge server has ended, or `deadline` is near.
void request_bridge_stop(StopClock::time_point deadline);

// Waits until the bridge server has ended, at most until `deadline`. Logs
// the outcome when a bridge server was running.
void wait_bridge_stopped(StopClock::time_point deadline);

}  // namespace gatemon
