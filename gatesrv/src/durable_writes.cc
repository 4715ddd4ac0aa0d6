// The write cache's use of the write journal and the write ledger: start-up
// loading, acceptance of a text, execution, completion and the taking-in of
// backup files.
#include "durable_writes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "backup_writer.h"
#include "datasource_definition.h"
#include "gatesrv_log.h"
#include "journal_identity.h"
#include "log_text.h"
#include "platform/config_store.h"
#include "request_processing.h"
#include "stats.h"
#include "write_cache.h"
#include "write_journal.h"
#include "write_ledger.h"

namespace gatesrv {
namespace {

std::atomic<bool> journal_wanted{false};

// Journal texts that found the cache full at start, in order; the flush
// loop moves them into slots as slots come free (durable_refill).
struct Pending {
  JournalEntry entry;
  bool maybe_ran;
};
std::mutex pending_mutex;
std::deque<Pending> pending;

// Puts one journal text into a free slot. False when the cache is full.
bool load_entry(const JournalEntry& entry, bool maybe_ran) {
  DurableTicket ticket{entry.seq, entry.ledger_id, maybe_ran};
  int slot;
  {
    std::lock_guard<std::mutex> hold(cache_mutex());
    slot = cache_fill_free_slot_locked(entry.text.c_str(), ticket);
  }
  if (slot < 0) return false;
  GS_LOG(GS_NORMAL, "Free data find on slot %d, data to store = %s\n", slot,
         baseutil::log_text(entry.text).c_str());
  stats::cache_reloaded();
  return true;
}

// Loads journal entries into free slots, in order. At a full cache the
// rest waits for free slots (`keep_rest`) or stays in the journal for a
// later start. Returns the numbers of the entries loaded.
std::vector<std::uint64_t> load_entries(const std::vector<JournalEntry>& entries, bool maybe_ran,
                                        bool keep_rest) {
  std::vector<std::uint64_t> loaded;
  std::lock_guard<std::mutex> hold(pending_mutex);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (pending.empty() && load_entry(entries[i], maybe_ran)) {
      loaded.push_back(entries[i].seq);
      continue;
    }
    if (!keep_rest) {
      GS_LOG(GS_ERROR, "Queue buffer overflow\n");
      break;
    }
    if (pending.empty()) {
      GS_LOG(GS_ERROR, "Queue buffer overflow, %zu texts wait in the write journal\n",
             entries.size() - i);
    }
    pending.push_back(Pending{entries[i], maybe_ran});
  }
  return loaded;
}

// Reads WriteJournal: 1 on, anything else (or absent) off, without a line.
bool journal_setting() {
  char value[512];
  return platform::config_read("WriteJournal", value, sizeof value) ==
             platform::ConfigReadResult::kOk &&
         decimal_value(value) == 1;
}

// The savedata folder for the journal and the ledger's instance file, or
// "" when storage is off or the value is missing (quietly: the backup and
// reload report that themselves).
std::string quiet_savedata() {
  char value[1024];
  if (platform::config_read("savedata", value, sizeof value) != platform::ConfigReadResult::kOk) {
    return "";
  }
  if (value[0] == '\0' || std::string(value).compare(0, 4, "none") == 0) return "";
  return value;
}

}  // namespace

bool durable_writes_start() {
  const std::string folder = quiet_savedata();
  ledger_configure(folder);
  journal_wanted = journal_setting();
  WriteJournal& journal = write_journal();
  if (journal_wanted) {
    if (folder.empty()) {
      GS_LOG(GS_ERROR, "Write journal needs the savedata folder: cached WRITEs are refused\n");
      return true;
    }
    // A journal that must not be used as it is stops the start; one that
    // could not be rewritten leaves the cached WRITEs refused.
    if (!journal.open(folder, current_journal_identity())) return !journal.refused();
    GS_LOG(GS_NORMAL, "Queue reloading from the write journal\n");
    load_entries(journal.outstanding(), true, true);
    return true;
  }
  // A journal left by a run with WriteJournal 1: its texts were
  // acknowledged, so they are loaded once more and the file goes.
  struct stat info {};
  if (folder.empty() ||
      ::lstat((folder + "/" + kJournalFileName).c_str(), &info) != 0) {
    return true;
  }
  if (!journal.open(folder, current_journal_identity())) return !journal.refused();
  GS_LOG(GS_NORMAL, "Queue reloading from the write journal of an earlier run\n");
  // The cache owns the loaded texts from now on (without a journal); what a
  // full cache could not take stays in the file for a later start.
  for (std::uint64_t seq : load_entries(journal.outstanding(), true, false)) {
    journal.complete(seq);
  }
  const bool emptied = journal.outstanding_count() == 0;
  journal.close();
  if (emptied) ::unlink((folder + "/" + kJournalFileName).c_str());
  std::lock_guard<std::mutex> hold(cache_mutex());
  for (int i = 0; i < kCacheSlots; ++i) cache_slot(i).journal_seq = 0;
  return true;
}

bool journal_enabled() { return journal_wanted.load(); }

bool durable_accept(const char* text, DurableTicket* ticket) {
  *ticket = DurableTicket{};
  ticket->ledger_id = ledger_next_id();
  if (!journal_wanted) return true;
  ticket->journal_seq = write_journal().append(text, ticket->ledger_id);
  if (ticket->journal_seq != 0) return true;
  GS_LOG(GS_ERROR, "Write journal cannot take the data, refused\n");
  return false;
}

void durable_done(const DurableTicket& ticket) {
  if (ticket.journal_seq != 0) write_journal().complete(ticket.journal_seq);
}

ExecuteResult durable_execute(const char* text, DurableTicket* ticket) {
  if (ticket->ledger_id.empty() || !ledger_on()) return execute_request(text, -1);
  return ledger_execute(text, ticket->ledger_id, &ticket->maybe_ran);
}

bool durable_take_in(const std::string& name, const std::vector<std::string>& lines) {
  std::vector<std::string> ids;
  ids.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) ids.push_back(ledger_next_id());
  WriteJournal& journal = write_journal();
  std::vector<JournalEntry> before = journal.outstanding();
  const std::uint64_t last_before = before.empty() ? 0 : before.back().seq;
  if (!journal.take_in(name, lines, ids)) return false;
  std::vector<JournalEntry> added;
  for (JournalEntry& entry : journal.outstanding()) {
    if (entry.seq > last_before) added.push_back(std::move(entry));
  }
  load_entries(added, false, true);
  return true;
}

void durable_refill() {
  std::lock_guard<std::mutex> hold(pending_mutex);
  while (!pending.empty() && load_entry(pending.front().entry, pending.front().maybe_ran)) {
    pending.pop_front();
  }
}

void durable_writes_stop() {
  if (journal_wanted) write_journal().close();
}

}  // namespace gatesrv
