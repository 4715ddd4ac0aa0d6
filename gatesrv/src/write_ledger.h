// The write ledger: exactly-once execution of cached WRITE texts. With
// WriteLedger naming a table (columns id, a text primary key, and done_at, a
// timestamp) in the database of the texts, every cached text carries an id
// unique across restarts and bridge instances, and the flush loop runs the
// text and the insert of its id into the ledger table in one transaction.
// A text whose earlier attempt may have committed (its commit's outcome was
// unknown, or it comes back from the write journal after a crash) is looked
// up first and counted as done when its id is there. Ids older than
// WriteLedgerDays days (default 7) are pruned now and then.
//
// Ids: "<instance>.<start>.<n>": the instance id (16 hexadecimal digits,
// random, kept in the file "ledger.instance" of the savedata folder), the
// number of this start of that instance (counted in the same file) and a
// sequence within the run.
//
// Thread-safety: ledger_configure runs at start before any other thread;
// the other functions may be called from any thread.
#pragma once

#include <string>

#include "execute_result.h"

namespace gatesrv {

inline constexpr const char* kLedgerInstanceFile = "ledger.instance";

// Reads WriteLedger and WriteLedgerDays (absent or empty: off, without a
// log line) and, when on, counts this start in the instance file of
// `folder` (empty: no savedata folder, a random instance id for this run).
// Returns whether the ledger is on. A table name other than a plain SQL
// name (letters, digits, underscores, one optional schema dot) is refused
// with an error line and leaves the ledger off.
bool ledger_configure(const std::string& folder);

// Turns the ledger off again (tests, shutdown).
void ledger_reset();

bool ledger_on();

// A new id for a cached text ("" when the ledger is off).
std::string ledger_next_id();

// Executes a cached request text and records `id` in the ledger table in
// one transaction. With *maybe_ran set, looks the id up first. Sets
// *maybe_ran when the text may have committed without this call knowing.
// Afterwards, on the same connection, deletes ledger ids older than
// WriteLedgerDays days when the group's last pruning in this run is more
// than an hour ago or there was none. Returns kExecuted when the text ran
// and committed with its id, or the lookup found it done; kFailed when the
// statement failed and nothing was committed; kFailedTransient when no
// connection came, it was lost, or the commit's outcome is unknown (retry
// later, with the lookup first when *maybe_ran is set).
ExecuteResult ledger_execute(const char* text, const std::string& id, bool* maybe_ran);

// The UTC time `seconds_ago` seconds back as "YYYY-MM-DD HH:MM:SS", the form
// in which the ledger stores done_at.
std::string ledger_timestamp(long seconds_ago);

}  // namespace gatesrv
