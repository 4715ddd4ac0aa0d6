// The write cache: 1024 slots of cached WRITE request texts, stored by
// session threads and executed later by the flush loop of the server main
// thread.
//
// Thread-safety: one lock (cache_mutex) guards every slot change and a whole
// backup. A slot is marked in use only once its text is complete. The flush
// loop executes a slot without the lock; the slot stays in use with countdown
// 0 meanwhile, which keeps it out of Store and of the flush-mode backup.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "durable_writes.h"

namespace gatesrv {

inline constexpr int kCacheSlots = 1024;
inline constexpr int kCacheTextMax = 1024;
inline constexpr int kLedgerIdMax = 63;

struct CacheSlot {
  int in_use = 0;
  int countdown = 0;
  std::uint32_t ticket = 0;  // changes with every new text, so a late free never hits a newer text
  char text[kCacheTextMax + 1] = {};
  // Write journal and write ledger (durable_writes.h): the text's journal
  // record (0: none), its ledger id ("": none), and whether an earlier
  // attempt may have committed.
  std::uint64_t journal_seq = 0;
  char ledger_id[kLedgerIdMax + 1] = {};
  bool maybe_ran = false;
};

// What the journal and the ledger know of a slot's text.
DurableTicket durable_ticket_of(const CacheSlot& slot);

// True when `text` may be cached: it holds no CR and no LF. A backup file
// holds one text per line, so a text with a line end could not come back
// from it unchanged; such a WRITE is executed directly instead.
bool cacheable_text(const char* text);

// Logs a text that leaves slot `index` without being executed or saved, at
// error level and with its text.
void log_dropped_text(int index, const char* text);

// The cache lock and the slots; slot access requires the lock.
std::mutex& cache_mutex();
CacheSlot& cache_slot(int index);

// Fills a free slot with text (cut to 1024 characters) under the held lock;
// the caller has checked that the text is cacheable. Returns the slot, or -1
// when none is free or the cache is closed.
int cache_fill_free_slot_locked(const char* text);
// The same for a text with its journal record and ledger id.
int cache_fill_free_slot_locked(const char* text, const DurableTicket& durable);

// Frees a slot under the held lock.
void cache_free_slot_locked(int index);

// True when no slot is in use (lock held).
bool cache_empty_locked();

// Closes the cache after the final backup: later stores fail, so no client is
// told "OK;" for a text that no backup will see (lock held).
void cache_close_locked();

// For the signal path, before its backup: stops the flush loop from starting
// another execution and waits (releasing the lock held by `hold` meanwhile)
// until the execution in progress, if any, has left its slot, at most
// `limit`. Returns the slot still executing when the limit passed, else -1.
// A text that ran must not also be in a backup that the next start reloads.
// Every execution started before the call is then finished or still
// running; none starts afterwards.
int cache_finish_execution_locked(std::unique_lock<std::mutex>& hold,
                                  std::chrono::milliseconds limit);

// Frees every slot and opens the cache.
void cache_clear();

// Stores a request text. Returns the slot, or -1 when the text is not
// cacheable or the cache stays full after a flush-mode backup (the client
// then gets "NG").
int cache_store(const char* text);

// Runs the flush loop until the KILL flag is seen; then clears the cmv flag.
// A text whose execution failed for a passing cause (a lock, a lost
// connection, a time-out) is kept for a retry whatever StoreBadData says;
// other failures follow StoreBadData. A kept text is tried again after
// gsv_retry_passes idle passes (delay_settings.h).
void flush_loop();

}  // namespace gatesrv
