// Durable, exactly-once cached WRITEs: what the write cache asks of the
// write journal (WriteJournal) and the write ledger (WriteLedger) at start,
// when it stores a text, when it executes one and when a text leaves it.
// With both settings off every function here is a no-op, so the cache's
// files and log lines stay those of a cache without them.
//
// Thread-safety: durable_writes_start runs at start before the worker
// threads; the other functions may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "execute_result.h"

namespace gatesrv {

// What a cached text carries besides its words.
struct DurableTicket {
  std::uint64_t journal_seq = 0;  // 0: not in the journal
  std::string ledger_id;          // empty: no ledger
  bool maybe_ran = false;         // an earlier attempt may have committed
};

// At start, before the backup files are reloaded: reads WriteJournal and
// WriteLedger, opens the journal and loads its outstanding texts into the
// cache in the order accepted (what does not fit waits for durable_refill).
// A journal left by an earlier run while WriteJournal is now off is loaded
// the same way and then removed (what does not fit stays in it). False when
// the bridge must not start: a journal is there that must not be used as it
// is (not a regular file, unreadable, another bridge's; the error line says
// which), and is left untouched.
bool durable_writes_start();

// True when texts go through the journal (WriteJournal 1 at start).
bool journal_enabled();

// For a text about to be stored: gives it its ledger id and appends it to
// the journal (durable on return). False when the journal is on but could
// not take it: the client must get "NG".
bool durable_accept(const char* text, DurableTicket* ticket);

// A text that left the cache for good (executed, given up, refused after
// its acceptance): completes its journal record.
void durable_done(const DurableTicket& ticket);

// Executes a cached text: in one transaction with its ledger id when it has
// one, else as a plain request; sets ticket->maybe_ran when the text may
// have committed without the caller knowing.
ExecuteResult durable_execute(const char* text, DurableTicket* ticket);

// Backup files while the journal is on (reload at start): takes the lines
// of backup file `name` (in the savedata folder) into the journal, deletes
// the file and loads the lines into the cache. False when the journal could
// not take them (the file stays).
bool durable_take_in(const std::string& name, const std::vector<std::string>& lines);

// Moves journal texts that found the cache full at start into free slots
// (called by the flush loop after each pass).
void durable_refill();

// Closes the journal at shutdown (syncing what is pending).
void durable_writes_stop();

}  // namespace gatesrv
