// The running bridge server's STATUS figures, asked on the control port
// gsv_procserver of this machine; they feed the service status line only
// (whether a bridge runs is read from its lock, bridge_lock.h).
//
// Thread-safety: any thread; no shared state.
#pragma once

#include <vector>

#include "status_query.h"

namespace gatemon {

// Asks the bridge server on the local control port for its figures (within a
// few seconds). False when the port is not configured, nothing answers, or
// the answer is not a status reply.
bool bridge_status(std::vector<gatestat::Figure>* figures);

}  // namespace gatemon
