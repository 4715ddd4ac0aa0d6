// The write cache's slots, the store of a session thread and the flush loop
// of the server main thread.
#include "write_cache.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <thread>

#include "backup_writer.h"
#include "bad_data_rule.h"
#include "datasource_definition.h"
#include "delay_settings.h"
#include "gatesrv_log.h"
#include "log_text.h"
#include "request_processing.h"
#include "server_state.h"
#include "settings.h"
#include "stats.h"

namespace gatesrv {
namespace {

static_assert(kCacheSlots == stats::kMaxCacheSlots, "the status figures keep an age per slot");

// Guards the slots and the variables below. Functions ending in _locked expect the caller to hold
// it; it is not recursive, so they must not take it again.
std::mutex slots_mutex;
CacheSlot slots[kCacheSlots];
// Once set, no slot can be filled until cache_clear; texts already in slots stay there.
bool closed = false;
// Numbers each filling of a slot, so that run_slot can tell the text it executed from a later one
// in the same slot.
std::uint32_t next_ticket = 0;
// The slot the flush loop is executing (-1: none), and whether new
// executions are held back (shutdown by signal); both under slots_mutex.
int executing_slot = -1;
bool executions_held = false;
std::condition_variable execution_done;

// Ends the flush loop on the KILL flag.
bool stop_requested() {
  // end_worker is called before true is returned, so the caller has to leave its loop at once;
  // another check would call it again.
  if (state().kill.load() == 0) return false;
  GS_LOG(GS_NORMAL, "Velmora server detected terminate request\n");
  GS_LOG(GS_NORMAL, "Velmora server main thread end\n");
  end_worker(state().cmv);
  return true;
}

// Executes one slot's text without the lock and applies the failure policy.
void run_slot(int index, std::uint32_t ticket, const char* text, DurableTicket durable) {
  GS_LOG(GS_NORMAL, "Data cashe find on slot %d\n", index);
  bool drop = true;
  // Runs without the lock, so sessions can go on storing during a slow statement. The slot stays
  // in use meanwhile, which keeps a new text out of it.
  const ExecuteResult result = durable_execute(text, &durable);
  if (result == ExecuteResult::kFailedTransient) {
    GS_LOG(GS_ERROR, "SQL process failed for a passing cause, data kept in slot %d for a retry\n",
           index);
    drop = false;
  } else if (result != ExecuteResult::kExecuted) {
    // Reached for failures that are not passing ones; the rule decides whether the text is given
    // up or stays for another try.
    switch (apply_bad_data_rule(FailedText::kCached, text)) {
      case BadDataOutcome::kDropped:
        log_dropped_text(index, text);
        break;
      case BadDataOutcome::kWrittenToFile:
        break;
      case BadDataOutcome::kKept:
        drop = false;
        break;
    }
  } else {
    stats::cache_executed();
  }
  // Fetched before the lock is taken, so sessions do not wait for it.
  const int passes_before_retry = drop ? 0 : retry_passes();
  {
    std::lock_guard<std::mutex> hold(slots_mutex);
    executing_slot = -1;
    // The waiter needs the mutex to go on, so it wakes to a slot that has already been freed or
    // rescheduled below.
    execution_done.notify_all();
    CacheSlot& slot = slots[index];
    // If ticket 7 was executed and the slot now holds ticket 8, freeing it here would lose a text
    // that has not run.
    if (slot.in_use != 0 && slot.ticket == ticket) {  // else taken out by a backup meanwhile
      if (drop) {
        cache_free_slot_locked(index);
      } else {
        slot.countdown = passes_before_retry;
        stats::cache_retry();
        // Kept in the slot so that the next try starts from what this one learned.
        slot.maybe_ran = durable.maybe_ran;
      }
    }
  }
  if (drop) durable_done(durable);
}

// Handles a pending flush request after an idle pass.
void take_flush_request() {
  int flush = 0;
  if (!read_setting_number("flush_queue", &flush) || flush <= 0) return;
  // The request is reset before the backup; if that fails there is no backup, as the same request
  // would otherwise be found again after each idle pass.
  if (sub_regwrite("flush_queue", "0") != 0) {
    GS_LOG(GS_ERROR, "Error: Registory write error\n");
    return;
  }
  backup_cache(BackupMode::kFlush);
}

}  // namespace

bool cacheable_text(const char* text) { return std::strpbrk(text, "\r\n") == nullptr; }

void log_dropped_text(int index, const char* text) {
  GS_LOG(GS_ERROR, "Queue data dropped from slot %d = (%s)\n", index,
         baseutil::log_text(text).c_str());
}

// Lets other files hold the lock over several _locked calls, as the shutdown does from its wait to
// the end of the process.
std::mutex& cache_mutex() { return slots_mutex; }

CacheSlot& cache_slot(int index) { return slots[index]; }

DurableTicket durable_ticket_of(const CacheSlot& slot) {
  return DurableTicket{slot.journal_seq, slot.ledger_id, slot.maybe_ran};
}

int cache_fill_free_slot_locked(const char* text) {
  return cache_fill_free_slot_locked(text, DurableTicket{});
}

int cache_fill_free_slot_locked(const char* text, const DurableTicket& durable) {
  if (closed) return -1;
  // Takes the lowest free slot, so slot order is not the order of arrival once slots have been
  // reused.
  for (int i = 0; i < kCacheSlots; ++i) {
    CacheSlot& slot = slots[i];
    if (slot.in_use != 0) continue;
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(kCacheTextMax)) length = kCacheTextMax;
    std::memcpy(slot.text, text, length);
    slot.text[length] = '\0';
    slot.countdown = 0;
    slot.ticket = ++next_ticket;
    slot.journal_seq = durable.journal_seq;
    std::snprintf(slot.ledger_id, sizeof slot.ledger_id, "%s", durable.ledger_id.c_str());
    slot.maybe_ran = durable.maybe_ran;
    slot.in_use = 1;
    stats::cache_slot_filled(i);
    return i;
  }
  return -1;
}

void cache_free_slot_locked(int index) {
  // The text itself is left in place; in_use alone decides whether it counts.
  slots[index].in_use = 0;
  slots[index].countdown = 0;
  stats::cache_slot_freed(index);
}

bool cache_empty_locked() {
  for (const CacheSlot& slot : slots) {
    if (slot.in_use != 0) return false;
  }
  return true;
}

void cache_close_locked() { closed = true; }

// Restores the starting state except for next_ticket, which runs on so that a ticket handed out
// earlier does not match a new text.
void cache_clear() {
  std::lock_guard<std::mutex> hold(slots_mutex);
  for (CacheSlot& slot : slots) {
    slot.in_use = 0;
    slot.countdown = 0;
    slot.text[0] = '\0';
  }
  closed = false;
  executing_slot = -1;
  executions_held = false;
}

int cache_finish_execution_locked(std::unique_lock<std::mutex>& hold,
                                  std::chrono::milliseconds limit) {
  // Set before waiting, because the wait releases the mutex and the flush loop could otherwise
  // start the next slot. It stays set afterwards. The result is -1 when nothing is running, or the
  // slot still executing when the limit has passed.
  executions_held = true;
  execution_done.wait_for(hold, limit, [] { return executing_slot < 0; });
  return executing_slot;
}

int cache_store(const char* text) {
  // Checked before durable_accept, so a text refused here leaves nothing to undo.
  if (!cacheable_text(text)) {
    GS_LOG(GS_ERROR, "Data holds a line end and is not cached\n");
    return -1;
  }
  // With the write journal the text is on disk before it is in a slot, and
  // so before the client hears "OK;".
  DurableTicket durable;
  if (!durable_accept(text, &durable)) return -1;
  int slot;
  {
    std::lock_guard<std::mutex> hold(slots_mutex);
    slot = cache_fill_free_slot_locked(text, durable);
  }
  if (slot < 0) {
    GS_LOG(GS_ERROR, "Data storage too samall. overflowed. try to flush\n");
    // Called with the lock released. Other sessions may take the freed slots before the lock is
    // held again, so the second attempt can fail too.
    backup_cache(BackupMode::kFlush);
    std::lock_guard<std::mutex> hold(slots_mutex);
    slot = cache_fill_free_slot_locked(text, durable);
  }
  if (slot < 0) {
    GS_LOG(GS_ERROR, "Data storage too samall. overflowed\n");
    durable_done(durable);  // refused: never to be run
    return -1;
  }
  GS_LOG(GS_NORMAL, "Data cashed in slot %d\n", slot);
  stats::cache_stored();
  return slot;
}

void flush_loop() {
  static char text[kCacheTextMax + 1];  // only the server main thread runs this loop
  for (;;) {
    bool executed_last = false;
    for (int i = 0; i < kCacheSlots; ++i) {
      // Checked before each slot, so a stop request waits for at most the one text being executed.
      if (stop_requested()) return;
      std::uint32_t ticket = 0;
      DurableTicket durable;
      {
        std::lock_guard<std::mutex> hold(slots_mutex);
        CacheSlot& slot = slots[i];
        if (slot.in_use == 0 || executions_held) continue;
        // A countdown of 3 skips the slot on three passes and executes it on the fourth. Clearing
        // the flag lets a pass that ends on a waiting slot sleep, so retries are spaced out.
        if (slot.countdown > 0) {
          --slot.countdown;
          executed_last = false;
          continue;
        }
        ticket = slot.ticket;
        durable = durable_ticket_of(slot);
        // Copied under the lock because the slot may be emptied and refilled while run_slot is
        // still using the text.
        std::memcpy(text, slot.text, sizeof text);
        // Set under the same lock as the check of executions_held, so a shutdown either sees this
        // execution and waits for it or prevents it.
        executing_slot = i;
      }
      run_slot(i, ticket, text, std::move(durable));
      executed_last = true;
    }
    if (stop_requested()) return;
    durable_refill();
    // Goes straight into the next pass while there is work; the pause and the check for a flush
    // request are left to idle passes.
    if (executed_last) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    take_flush_request();
  }
}

}  // namespace gatesrv
