// Healing of pooled connections that the database dropped (a server restart,
// a killed backend, a broken network path): a statement or fetch failure
// that says the link is gone flags the entry, and the entry is connected
// again with its logon data before anyone can reserve it. The failing call
// still fails; nothing is executed twice.
#pragma once

#include "diag.h"

namespace dblink {

// Milliseconds between reconnect attempts of an entry whose database is
// still unreachable.
constexpr int kRelinkRetryMs = 1000;

// True when the diagnostics say the connection itself is gone: SQL state
// class 08, or a driver message about a closed or missing server link.
bool link_lost(const OdbcError& error);

// After a failed ODBC call on the entry: flags the entry when error says the
// connection is gone, with an error line naming the entry and the state.
void note_failure(int index, const OdbcError& error);

// Called by the entry's holder while the entry is busy: when the entry is
// flagged, closes the dead connection and opens a new one with the logon
// data. Returns false only when the entry is flagged and the reconnect
// failed (the entry stays flagged; the next try is due after
// kRelinkRetryMs).
bool relink_if_lost(int index);

}  // namespace dblink
