// Transactions on table connections: switching auto-commit off and on, and
// ending a transaction with an answer that says whether its outcome is known.
// A caller that must not run a statement twice (the bridge's write ledger)
// needs to tell "not committed" from "the connection broke while the commit
// was on its way", which a plain success/failure result cannot say.
#include <sqlext.h>

#include "dblink.h"
#include "diag.h"
#include "heal.h"
#include "table.h"

extern "C" {

ULM_EXPORT int sub_SQLautocommit(int index, int on) {
  if (!dblink::valid_index(index)) return -1;
  dblink::OdbcLink link;
  if (!dblink::entry_link(index, &link)) {
    DB_LOG(dblink::kErrorLevel, "SQLSetConnectOption Error %s,%d,%s\n", "", 0,
           "connection is not logged on");
    return -1;
  }
  const SQLRETURN rc = SQLSetConnectOption(link.hdbc, SQL_AUTOCOMMIT,
                                           on != 0 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 0;
  dblink::log_sql_status(rc);
  const dblink::OdbcError e = dblink::fetch_error(link.henv, link.hdbc, SQL_NULL_HSTMT);
  DB_LOG(dblink::kErrorLevel, "SQLSetConnectOption Error %s,%d,%s\n", e.state,
         static_cast<int>(e.native), e.message);
  dblink::note_failure(index, e);
  // A connection left in manual-commit mode would hold every later caller's
  // statements in a transaction nobody ends: it is connected again instead.
  if (on != 0) dblink::mark_lost(index);
  return -1;
}

ULM_EXPORT int sub_SQLendtran(int index, int commit) {
  if (!dblink::valid_index(index)) return -1;
  dblink::OdbcLink link;
  if (!dblink::entry_link(index, &link)) {
    DB_LOG(dblink::kErrorLevel, "SQLEndTran Error %s,%d,%s\n", "", 0,
           "connection is not logged on");
    return -1;
  }
  // A statement still open (a read result) is dropped first: some drivers
  // refuse to end a transaction under an open cursor.
  SQLHSTMT hstmt = dblink::swap_statement(index, SQL_NULL_HSTMT);
  if (hstmt != SQL_NULL_HSTMT) SQLFreeStmt(hstmt, SQL_DROP);
  const SQLRETURN rc =
      SQLEndTran(SQL_HANDLE_DBC, link.hdbc, commit != 0 ? SQL_COMMIT : SQL_ROLLBACK);
  // A statement of this transaction found the connection lost (for example
  // on a node that turned read-only): whatever the driver says now, the
  // caller must not take the failure for its statement's own.
  if (dblink::entry_lost(index)) return -2;
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return 0;
  dblink::log_sql_status(rc);
  const dblink::OdbcError e = dblink::fetch_error(link.henv, link.hdbc, SQL_NULL_HSTMT);
  DB_LOG(dblink::kErrorLevel, "SQLEndTran Error %s,%d,%s\n", e.state,
         static_cast<int>(e.native), e.message);
  if (dblink::link_lost(e)) {
    dblink::note_failure(index, e);
    return -2;
  }
  return -1;
}

}  // extern "C"
