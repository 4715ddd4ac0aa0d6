// The connection table and its one lock.
#include "table.h"

#include <chrono>
#include <mutex>

namespace dblink {
namespace {

using Clock = std::chrono::steady_clock;

// Healing state of an entry, beside the documented entry fields.
struct EntryHealth {
  // Filled by complete_logon, copied out by take_lost and compared by mark_siblings_lost; an entry
  // logged off or reset holds empty strings.
  LogonData logon;
  bool lost = false;
  // Flagged because a sibling's statement failed (not its own): the
  // background healer may reconnect it.
  bool by_sibling = false;
  // Its old handles are out for a reconnect (one reconnect at a time).
  bool relinking = false;
  // Earliest time for the next reconnect after a failed one; the zero value counts as already due.
  Clock::time_point next_try{};
};

// Guards all the arrays below. It is not recursive, so a function holding it must not call another
// one here that locks.
std::mutex g_lock;
ConnectionEntry g_table[kTableSize];  // zero when loaded
EntryHealth g_health[kTableSize];
Outcome g_outcome[kTableSize];
// Successful reconnects per entry; kept across logoff, cleared by a reset.
int g_reconnects[kTableSize];

// Overwrites the stored password before the memory is given back.
void forget_logon(EntryHealth& h) {
  // Assigning the same length writes over the characters in place; the reset that follows would
  // only release them.
  h.logon.password.assign(h.logon.password.size(), '\0');
  h = EntryHealth{};
}

}  // namespace

// Busy is set together with logged_on, so reserve_entry cannot hand out the entry before
// complete_logon has stored its handles. Without set_key the entry keeps the key of its earlier
// use.
int claim_entry(bool set_key, int key) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (int i = 0; i < kTableSize; ++i) {
    ConnectionEntry& e = g_table[i];
    if (e.logged_on != 1) {
      e.logged_on = 1;
      e.busy = 1;
      if (set_key) e.key = key;
      return i;
    }
  }
  return -1;
}

void abandon_claim(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_table[index].logged_on = 0;
  g_table[index].busy = 0;
}

// Expects an entry taken by claim_entry, since logged_on is not set here. Old health is wiped
// first, so a flag from an earlier connection cannot mark the new one lost.
void complete_logon(int index, const OdbcLink& link, const LogonData& logon) {
  std::lock_guard<std::mutex> hold(g_lock);
  forget_logon(g_health[index]);
  g_health[index].logon = logon;
  ConnectionEntry& e = g_table[index];
  e.henv = link.henv;
  e.hdbc = link.hdbc;
  e.hstmt = SQL_NULL_HSTMT;
  e.busy = 0;
}

bool release_entry(int index, OdbcLink* link, SQLHSTMT* hstmt) {
  std::lock_guard<std::mutex> hold(g_lock);
  ConnectionEntry& e = g_table[index];
  const bool was_on = e.logged_on == 1;
  e.logged_on = 0;
  e.busy = 0;
  link->henv = e.henv;
  link->hdbc = e.hdbc;
  *hstmt = e.hstmt;
  // The handles are freed by the caller; nulling them here keeps a later
  // statement call on this index from reaching a freed handle.
  e.henv = SQL_NULL_HENV;
  e.hdbc = SQL_NULL_HDBC;
  e.hstmt = SQL_NULL_HSTMT;
  forget_logon(g_health[index]);
  return was_on;
}

int reserve_entry(bool by_key, int key, bool* lost) {
  *lost = false;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(g_lock);
  for (int i = 0; i < kTableSize; ++i) {
    ConnectionEntry& e = g_table[i];
    if (e.logged_on == 1 && e.busy == 0 && (!by_key || e.key == key)) {
      // A lost entry still waiting for its retry is passed over and the scan goes on: with entry 0
      // waiting and entry 1 idle, the result is 1.
      if (g_health[i].lost && now < g_health[i].next_try) continue;
      e.busy = 1;
      *lost = g_health[i].lost;
      return i;
    }
  }
  return -1;
}

void mark_lost(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_table[index].logged_on == 1) g_health[index].lost = true;
}

bool entry_lost(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_table[index].logged_on == 1 && g_health[index].lost;
}

// Testing and setting relinking under one lock lets a single thread win. The winner must finish
// with relink_done or relink_failed, or later calls keep returning false. After a failed attempt
// the entry's handles are still null, so the next call hands out null handles.
bool take_lost(int index, OdbcLink* old_link, LogonData* logon) {
  std::lock_guard<std::mutex> hold(g_lock);
  ConnectionEntry& e = g_table[index];
  if (e.logged_on != 1 || !g_health[index].lost || g_health[index].relinking) return false;
  g_health[index].relinking = true;
  old_link->henv = e.henv;
  old_link->hdbc = e.hdbc;
  e.henv = SQL_NULL_HENV;
  e.hdbc = SQL_NULL_HDBC;
  *logon = g_health[index].logon;
  return true;
}

bool relink_done(int index, const OdbcLink& link) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_health[index].relinking = false;
  // A logoff during the reconnect has already cleared the entry, so storing the link would leave
  // an open connection in a free entry.
  if (g_table[index].logged_on != 1) return false;
  g_table[index].henv = link.henv;
  g_table[index].hdbc = link.hdbc;
  g_health[index].lost = false;
  g_health[index].by_sibling = false;
  ++g_reconnects[index];
  return true;
}

// The wait holds back reserve_entry and reserve_due_lost only; take_lost does not look at it, so a
// holder can try again at once.
void relink_failed(int index, int retry_ms) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_health[index].relinking = false;
  g_health[index].next_try = Clock::now() + std::chrono::milliseconds(retry_ms);
}

void mark_siblings_lost(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  const LogonData& logon = g_health[index].logon;
  for (int i = 0; i < kTableSize; ++i) {
    const ConnectionEntry& e = g_table[i];
    // Entries already flagged are skipped, which keeps their retry time and leaves by_sibling
    // unset where the entry's own statement failed.
    if (i == index || e.logged_on != 1 || e.busy != 0 || g_health[i].lost) continue;
    if (g_health[i].logon.dsn == logon.dsn && g_health[i].logon.user == logon.user) {
      g_health[i].lost = true;
      g_health[i].by_sibling = true;
      // relink_done does not clear the retry time, so a value left from an earlier failure is
      // reset here to make the reconnect due at once.
      g_health[i].next_try = Clock::time_point{};
    }
  }
}

int reserve_due_lost() {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> hold(g_lock);
  for (int i = 0; i < kTableSize; ++i) {
    ConnectionEntry& e = g_table[i];
    const EntryHealth& h = g_health[i];
    if (e.logged_on == 1 && e.busy == 0 && h.lost && h.by_sibling && !h.relinking &&
        now >= h.next_try) {
      // Busy keeps reserve_entry away during the reconnect; the entry stays reserved until
      // mark_idle.
      e.busy = 1;
      return i;
    }
  }
  return -1;
}

// Also counts entries that are busy or not yet due, so it can be true while reserve_due_lost
// returns -1.
bool any_sibling_lost() {
  std::lock_guard<std::mutex> hold(g_lock);
  for (int i = 0; i < kTableSize; ++i) {
    if (g_table[i].logged_on == 1 && g_health[i].lost && g_health[i].by_sibling) return true;
  }
  return false;
}

bool entry_link(int index, OdbcLink* link) {
  std::lock_guard<std::mutex> hold(g_lock);
  const ConnectionEntry& e = g_table[index];
  // The connection handle is null during a logon and from take_lost until relink_done, although
  // logged_on is 1.
  if (e.logged_on != 1 || e.hdbc == SQL_NULL_HDBC) return false;
  link->henv = e.henv;
  link->hdbc = e.hdbc;
  return true;
}

SQLHSTMT entry_statement(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_table[index].hstmt;
}

SQLHSTMT swap_statement(int index, SQLHSTMT hstmt) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Reading and replacing under one lock means two callers cannot both receive the same old handle
  // and drop it twice.
  SQLHSTMT old = g_table[index].hstmt;
  g_table[index].hstmt = hstmt;
  return old;
}

void mark_busy(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_table[index].logged_on == 1) g_table[index].busy = 1;
}

void mark_idle(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_table[index].busy = 0;
}

void set_outcome(int index, const Outcome& outcome) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_outcome[index] = outcome;
}

Outcome entry_outcome(int index) {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_outcome[index];
}

GroupCounts group_counts(int key) {
  GroupCounts counts;
  std::lock_guard<std::mutex> hold(g_lock);
  for (int i = 0; i < kTableSize; ++i) {
    const ConnectionEntry& e = g_table[i];
    if (e.key != key) continue;
    // Added before the logged_on test, so reconnects of entries since logged off still count for
    // the key they keep.
    counts.reconnects += g_reconnects[i];
    if (e.logged_on != 1) continue;
    ++counts.logged_on;
    // Lost is tested before busy, so lost, in_use and idle add up to logged_on.
    if (g_health[i].lost) {
      ++counts.lost;
    } else if (e.busy != 0) {
      ++counts.in_use;
    } else {
      ++counts.idle;
    }
  }
  return counts;
}

std::vector<OdbcLink> reset_table() {
  std::vector<OdbcLink> idle;
  std::lock_guard<std::mutex> hold(g_lock);
  for (ConnectionEntry& e : g_table) {
    // An idle entry can have a null connection after a failed reconnect; it has nothing to close.
    if (e.logged_on == 1 && e.busy == 0 && e.hdbc != SQL_NULL_HDBC) {
      idle.push_back(OdbcLink{e.henv, e.hdbc});
    }
    // Clears the key too, which release_entry leaves in place.
    e = ConnectionEntry{};
  }
  for (EntryHealth& h : g_health) forget_logon(h);
  for (Outcome& o : g_outcome) o = Outcome{};
  for (int& n : g_reconnects) n = 0;
  return idle;
}

}  // namespace dblink
