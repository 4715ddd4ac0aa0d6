// Healing of pooled connections that the database dropped (a server restart,
// a killed backend, a broken network path, a failover that left the
// connection on a read-only node): a statement or fetch failure that says
// the link is gone flags the entry and its idle siblings (same data source
// and user), and each is connected again with its logon data before anyone
// can reserve it: by its next holder, or by a background healer as soon as
// its retry is due. The failing call still fails; nothing is executed twice.
//
// Thread-safety: every function may be called from any thread; an entry is
// only reconnected by the thread that holds it busy.
#pragma once

#include "diag.h"

namespace dblink {

// Milliseconds between reconnect attempts of an entry whose database is
// still unreachable.
constexpr int kRelinkRetryMs = 1000;
// Milliseconds between the background healer's looks while entries are
// flagged.
constexpr int kHealerPollMs = 200;

// True when the diagnostics say the connection itself is gone or unusable:
// SQL state class 08, PostgreSQL's 57P01/57P02 (session ended by the
// server), 25006 (session on a read-only node), or a driver message about a
// closed or missing server link.
bool link_lost(const OdbcError& error);

// After a failed ODBC call on the entry: when error says the connection is
// gone, flags the entry (with an error line naming the entry and the state)
// and its idle siblings, and wakes the background healer.
void note_failure(int index, const OdbcError& error);

// Called by the entry's holder while the entry is busy: when the entry is
// flagged, closes the dead connection and opens a new one with the logon
// data. Returns false only when the entry is flagged and the reconnect
// failed (the entry stays flagged; the next try is due after
// kRelinkRetryMs).
bool relink_if_lost(int index);

}  // namespace dblink
