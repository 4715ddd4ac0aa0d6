// The process-wide connection table: 1024 entries guarded by one lock. Every
// function here takes the lock for a short scan or field change only and
// makes no ODBC call, so callers run ODBC calls with the lock released.
#pragma once

#include <sql.h>

#include <string>
#include <vector>

#include "connect.h"

namespace dblink {

constexpr int kTableSize = 1024;

inline bool valid_index(int index) { return index >= 0 && index < kTableSize; }

// One entry of the table, fields in the documented order.
struct ConnectionEntry {
  int busy;       // 1 while reserved, executing or logging on
  int logged_on;  // 1 from the start of a logon until logoff
  int key;        // group key of sub_logon_ex; kept across logoff
  SQLHENV henv;
  SQLHDBC hdbc;
  SQLHSTMT hstmt;
};

// Logon step 1-2: claims the lowest entry that is not logged on (logged_on 1,
// busy 1; key set when set_key). Returns its index or -1 when all are taken.
int claim_entry(bool set_key, int key);
// A failed logon: the claimed entry becomes free again.
void abandon_claim(int index);
// What an entry was logged on with, kept in memory only (never logged) so
// that a connection the database dropped can be opened again.
struct LogonData {
  std::string dsn;
  std::string user;
  std::string password;
};

// A successful logon: stores the handles and the logon data and makes the
// entry idle.
void complete_logon(int index, const OdbcLink& link, const LogonData& logon);

// Logoff: clears both flags and the handles. Returns true and the handles
// (statement included) when the entry was logged on.
bool release_entry(int index, OdbcLink* link, SQLHSTMT* hstmt);

// Reservation: marks the lowest idle logged-on entry (with the given key when
// by_key) busy and returns its index, or -1. An entry whose connection was
// lost is taken only when its reconnect is due; *lost tells the caller to
// reconnect it before handing it out.
int reserve_entry(bool by_key, int key, bool* lost);

// Healing of a connection the database dropped. mark_lost flags a logged-on
// entry. take_lost, called by the entry's holder, returns false when the
// entry is not flagged or another thread is reconnecting it; otherwise it
// hands out the old handles (nulled in the entry, so no statement call
// reaches them) and the logon data.
// relink_done stores a new connection and clears the flag (false, and
// nothing stored, when the entry was logged off meanwhile: the caller closes
// the new connection); relink_failed keeps the flag and makes the next
// reconnect due after retry_ms.
void mark_lost(int index);
bool entry_lost(int index);
bool take_lost(int index, OdbcLink* old_link, LogonData* logon);
bool relink_done(int index, const OdbcLink& link);
void relink_failed(int index, int retry_ms);

// Flags every idle logged-on entry that was logged on with the same data
// source and user as `index`: a database that dropped one connection (a
// restart, a failover) has dropped its siblings too, or left them on a node
// that no longer takes writes. Entries a caller holds are left alone, since
// their holder may be inside a transaction.
void mark_siblings_lost(int index);
// For the background healer, which only reconnects entries flagged through
// a sibling (an entry whose own statement failed is reconnected by its
// holder, as it may use the entry without a reservation): marks busy and
// returns the lowest idle such entry whose reconnect is due; -1 when there
// is none.
int reserve_due_lost();
// True when some logged-on entry is flagged through a sibling.
bool any_sibling_lost();

// Handles of a logged-on entry. False when the entry is not logged on.
bool entry_link(int index, OdbcLink* link);
// The entry's current statement handle (null when none).
SQLHSTMT entry_statement(int index);
// Swaps in a new statement handle; returns the previous one.
SQLHSTMT swap_statement(int index, SQLHSTMT hstmt);
// Marks a logged-on entry busy.
void mark_busy(int index);
// Makes the entry reservable again.
void mark_idle(int index);

// Outcome of the entry's last statement, fetch or column read (sub_getstate):
// result 0 success, 1 no further row, -1 failure, -2 failure that lost the
// connection, with the SQL state and the native code of the failure ("" and
// 0 when there are none).
struct Outcome {
  int result = 0;
  char state[6] = {};
  int native = 0;
};
void set_outcome(int index, const Outcome& outcome);
Outcome entry_outcome(int index);

// Counts of the logged-on entries with group key `key`: reserved, idle and
// flagged as lost (a lost entry counts only as lost), and the reconnects that
// succeeded on them since the table was last reset.
struct GroupCounts {
  int logged_on = 0;
  int in_use = 0;
  int idle = 0;
  int lost = 0;
  int reconnects = 0;
};
GroupCounts group_counts(int key);

// Returns the whole table to free. The links of idle logged-on entries are
// handed back for closing; entries a caller holds are dropped unclosed.
std::vector<OdbcLink> reset_table();

}  // namespace dblink
