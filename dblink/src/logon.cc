// Connection table operations: reset, logon, logoff and reservation.
#include <chrono>
#include <thread>

#include <sqlext.h>

#include "connect.h"
#include "dblink.h"
#include "diag.h"
#include "heal.h"
#include "table.h"

namespace {

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

int logon(const char* dsn, const char* user, const char* password, bool set_key, int key) {
  int index = dblink::claim_entry(set_key, key);
  if (index < 0) {
    DB_LOG(dblink::kErrorLevel, "ODBC login count overflow\n");
    return -1;
  }
  dblink::OdbcLink link;
  if (!dblink::open_link(or_empty(dsn), or_empty(user), or_empty(password), true, &link)) {
    dblink::abandon_claim(index);
    return -1;
  }
  dblink::complete_logon(index, link,
                         dblink::LogonData{or_empty(dsn), or_empty(user), or_empty(password)});
  return index;
}

int reserve(int wait_mode, bool by_key, int key) {
  for (;;) {
    // An entry whose connection was lost is connected again before it is
    // handed out; when that fails it waits for its next retry and the scan
    // goes on (each failed entry is skipped until then, so this ends).
    int index = -1;
    for (int scans = 0; scans <= dblink::kTableSize && index < 0; ++scans) {
      bool lost = false;
      index = dblink::reserve_entry(by_key, key, &lost);
      if (index < 0) break;
      if (lost && !dblink::relink_if_lost(index)) {
        dblink::mark_idle(index);
        index = -1;
      }
    }
    if (index >= 0) return index;
    if (wait_mode == 1) {
      if (!by_key) DB_LOG(dblink::kNormalLevel, "ODBC login count overflow\n");
      return -1;
    }
    DB_LOG(dblink::kNormalLevel, "waiting for database fixup\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

}  // namespace

extern "C" {

ULM_EXPORT int sub_init(void) {
  // Idle connections are closed rather than lost; a connection that a caller
  // holds right now is only dropped from the table, as its holder may still
  // be using it.
  for (const dblink::OdbcLink& link : dblink::reset_table()) dblink::close_link(link);
  return 0;
}

ULM_EXPORT int sub_logon(const char* dsn, const char* user, const char* password) {
  return logon(dsn, user, password, false, 0);
}

ULM_EXPORT int sub_logon_ex(const char* dsn, const char* user, const char* password, int key) {
  return logon(dsn, user, password, true, key);
}

ULM_EXPORT int sub_logoff(int index) {
  if (!dblink::valid_index(index)) return 0;
  dblink::OdbcLink link;
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  if (!dblink::release_entry(index, &link, &hstmt)) return 0;
  // A statement left open by its holder would otherwise outlive its handle.
  if (hstmt != SQL_NULL_HSTMT) SQLFreeStmt(hstmt, SQL_DROP);
  dblink::close_link(link);
  return 0;
}

ULM_EXPORT int sub_getdbx(int wait_mode) { return reserve(wait_mode, false, 0); }

ULM_EXPORT int sub_getdbx_ex(int wait_mode, int key) { return reserve(wait_mode, true, key); }

ULM_EXPORT int sub_getdbx_status(int key, int* logged_on, int* in_use, int* idle, int* lost,
                                 int* reconnects) {
  if (logged_on == nullptr || in_use == nullptr || idle == nullptr || lost == nullptr ||
      reconnects == nullptr) {
    return -1;
  }
  dblink::GroupCounts counts = dblink::group_counts(key);
  *logged_on = counts.logged_on;
  *in_use = counts.in_use;
  *idle = counts.idle;
  *lost = counts.lost;
  *reconnects = counts.reconnects;
  return 0;
}

}  // extern "C"
