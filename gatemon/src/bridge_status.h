// The monitor's view of a running bridge server: its STATUS figures, asked
// on the control port gsv_procserver of this machine.
//
// Thread-safety: any thread; no shared state.
#pragma once

#include <sys/types.h>

#include <vector>

#include "status_query.h"

namespace gatemon {

// Asks the bridge server on the local control port for its figures (within a
// few seconds). False when the port is not configured, nothing answers, or
// the answer is not a status reply.
bool bridge_status(std::vector<gatestat::Figure>* figures);

// The process id of a bridge server that answers on the control port, or 0
// when none does (or its answer names no process).
pid_t running_bridge_pid();

}  // namespace gatemon
