// Whether a bridge server runs, as the monitor decides it: from the bridge
// server's instance lock (instance_lock/instance_lock.h), never from an
// answer on the control port, which a busy or flooded port may not give.
//
// Thread-safety: any thread; no shared state.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace gatemon {

using StopClock = std::chrono::steady_clock;

// The process id of the bridge server that holds the lock of the current
// configuration, or 0 when none does (or the lock cannot be looked at). A
// holder that has not yet written its id is given a moment to do so; -1
// when it still has not.
pid_t locked_bridge_pid();

// Waits until no bridge server holds the lock: the holder named in the lock
// file is watched (pidfd), or the lock is looked at again when it cannot be.
// Returns true once the lock is free, false when `deadline` passes first.
bool wait_bridge_released(StopClock::time_point deadline = StopClock::time_point::max());

}  // namespace gatemon
