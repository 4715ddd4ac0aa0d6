// State shared by every thread of the bridge server: the KILL flag, the run
// flags of the three workers and the number of data-source connections that
// were opened at start.
//
// Thread-safety: all values are atomics. Each worker writes only its own run
// flag; any thread may raise the KILL flag, which is never lowered.
#pragma once

#include <atomic>
#include <chrono>

#include "ulm_version.h"

namespace gatesrv {

inline constexpr const char* kVersionText = ulm::kVersionText;

struct ServerState {
  std::atomic<int> kill{0};
  std::atomic<int> cmv{0};  // server main thread (logon, flush loop)
  std::atomic<int> cli{0};  // client request server
  std::atomic<int> cmd{0};  // internal process server (control port)
  std::atomic<int> connection_count{0};
};

ServerState& state();

// Raises the KILL flag and wakes the main thread's wait.
void raise_kill();

// Ends a worker: clears its run flag and raises the KILL flag.
void end_worker(std::atomic<int>& run_flag);

// Waits up to `limit` or until the KILL flag rises. Returns the KILL flag.
bool wait_for_kill(std::chrono::milliseconds limit);

}  // namespace gatesrv
