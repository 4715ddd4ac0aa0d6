// Statements on table connections: execute, fetch, read a column, release.
#include <climits>
#include <cstring>

#include <sqlext.h>

#include "dblink.h"
#include "diag.h"
#include "heal.h"
#include "log_text.h"
#include "table.h"

namespace {

// Bytes the driver writes for a fixed-width ODBC C type regardless of the
// buffer size it is given; 0 for types that honour the buffer size (text,
// binary) and for codes the driver manager rejects itself.
int fixed_width(SQLSMALLINT ctype) {
  switch (ctype) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return static_cast<int>(sizeof(SQL_DATE_STRUCT));
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return static_cast<int>(sizeof(SQL_TIME_STRUCT));
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return static_cast<int>(sizeof(SQL_TIMESTAMP_STRUCT));
    case SQL_C_NUMERIC:
      return static_cast<int>(sizeof(SQL_NUMERIC_STRUCT));
    case SQL_C_GUID:
      return static_cast<int>(sizeof(SQLGUID));
    case SQL_C_DEFAULT:
      // The column decides; the widest fixed-width default is an interval.
      return static_cast<int>(sizeof(SQL_INTERVAL_STRUCT));
    default:
      if (ctype >= SQL_C_INTERVAL_YEAR && ctype <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
        return static_cast<int>(sizeof(SQL_INTERVAL_STRUCT));
      }
      return 0;
  }
}

SQLSMALLINT map_type(int type) {
  if (type == 1) return SQL_C_CHAR;
  if (type == 2) return SQL_C_SHORT;
  return static_cast<SQLSMALLINT>(type);
}

// Keeps the outcome of a call for sub_getstate; a failure that lost the
// connection itself is told apart (-2).
void record(int index, int result, const dblink::OdbcError* error = nullptr) {
  dblink::Outcome outcome;
  outcome.result = result;
  if (error != nullptr) {
    if (result < 0 && dblink::link_lost(*error)) outcome.result = -2;
    std::memcpy(outcome.state, error->state, sizeof outcome.state);
    outcome.native = static_cast<int>(error->native);
  }
  dblink::set_outcome(index, outcome);
}

}  // namespace

extern "C" {

ULM_EXPORT int sub_SQLalloc(int index, const char* sql) {
  if (!dblink::valid_index(index)) return -1;
  // A held entry whose connection was lost and could not be opened again
  // yet gets another try before its statement.
  dblink::relink_if_lost(index);
  dblink::OdbcLink link;
  if (!dblink::entry_link(index, &link)) {
    // A free entry has no connection to run a statement on.
    DB_LOG(dblink::kErrorLevel, "SQLAllocStmt Error %s,%d,%s\n", "", 0,
           "connection is not logged on");
    record(index, -1);
    return -1;
  }
  if (sql == nullptr) sql = "";

  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  SQLRETURN rc = SQLAllocStmt(link.hdbc, &hstmt);
  if (!dblink::succeeded(rc)) {
    dblink::log_sql_status(rc);
    dblink::OdbcError e = dblink::fetch_error(link.henv, link.hdbc, SQL_NULL_HSTMT);
    DB_LOG(dblink::kErrorLevel, "SQLAllocStmt Error %s,%d,%s\n", e.state,
           static_cast<int>(e.native), e.message);
    dblink::note_failure(index, e);
    record(index, -1, &e);
    return -1;
  }
  // One statement per connection: a statement its holder never released is
  // dropped instead of leaking.
  SQLHSTMT previous = dblink::swap_statement(index, hstmt);
  if (previous != SQL_NULL_HSTMT) SQLFreeStmt(previous, SQL_DROP);

  const std::size_t length = std::strlen(sql);
  // Control characters of the caller's text are escaped so that it cannot
  // start a log line of its own.
  DB_LOG(dblink::kNormalLevel, "SQLExecDirect: len=%d, sql=[%s]\n", static_cast<int>(length),
         baseutil::log_text(sql, length).c_str());
  rc = SQLExecDirect(hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)),
                     length > static_cast<std::size_t>(INT_MAX) ? SQL_NTS
                                                                : static_cast<SQLINTEGER>(length));
  if (dblink::succeeded(rc)) {
    // The note keeps a statement that came back with information visible.
    if (rc == SQL_SUCCESS_WITH_INFO) dblink::log_sql_status(rc);
    dblink::mark_busy(index);
    record(index, 0);
    return 0;
  }
  dblink::log_sql_status(rc);
  dblink::OdbcError e = dblink::fetch_error(link.henv, link.hdbc, hstmt);
  // The driver's message may quote the statement.
  DB_LOG(dblink::kErrorLevel, "SQLExecDirect Error %s,%d,%s\n", e.state,
         static_cast<int>(e.native), baseutil::log_text(e.message).c_str());
  dblink::note_failure(index, e);
  record(index, -1, &e);
  return -1;
}

ULM_EXPORT int sub_getnblock(int index) {
  if (!dblink::valid_index(index)) return -1;
  SQLHSTMT hstmt = dblink::entry_statement(index);
  SQLRETURN rc = SQLFetch(hstmt);
  if (dblink::succeeded(rc)) {
    record(index, 0);
    return 0;
  }
  dblink::log_sql_status(rc);
  if (rc == SQL_NO_DATA_FOUND) {
    record(index, 1);
  } else if (rc == SQL_ERROR && hstmt != SQL_NULL_HSTMT) {
    // A fetch that lost the connection (a driver fetching rows in blocks)
    // flags the entry like a failed statement.
    dblink::OdbcError e = dblink::fetch_error(SQL_NULL_HENV, SQL_NULL_HDBC, hstmt);
    dblink::note_failure(index, e);
    record(index, -1, &e);
  } else {
    record(index, -1);
  }
  return -1;
}

ULM_EXPORT int sub_getdata(int index, int column, int type, void* buffer, int size) {
  if (!dblink::valid_index(index)) return -1;
  const SQLSMALLINT ctype = map_type(type);
  if (buffer == nullptr || size < 0 || column < 0 || column > USHRT_MAX || type < SHRT_MIN ||
      type > SHRT_MAX) {
    DB_LOG(dblink::kErrorLevel, "SQLGetData refused: column %d, type %d, buffer size %d\n",
           column, type, size);
    record(index, -1);
    return -1;
  }
  const int width = fixed_width(ctype);
  if (width > size) {
    // The driver would write width bytes whatever the buffer size says.
    DB_LOG(dblink::kErrorLevel, "SQLGetData refused: type %d needs %d bytes, buffer has %d\n",
           type, width, size);
    record(index, -1);
    return -1;
  }
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(dblink::entry_statement(index), static_cast<SQLUSMALLINT>(column),
                            ctype, buffer, size, &indicator);
  if (dblink::succeeded(rc)) {
    record(index, 0);
    if (indicator <= 0) return 0;
    return indicator > INT_MAX ? INT_MAX : static_cast<int>(indicator);
  }
  DB_LOG(dblink::kErrorLevel, "SQLGetData error status = %d\n", static_cast<int>(rc));
  if (rc == SQL_ERROR) {
    dblink::OdbcError e =
        dblink::fetch_error(SQL_NULL_HENV, SQL_NULL_HDBC, dblink::entry_statement(index));
    dblink::note_failure(index, e);
    record(index, -1, &e);
  } else {
    record(index, -1);
  }
  return -1;
}

ULM_EXPORT int sub_SQLfree(int index) {
  if (!dblink::valid_index(index)) return -1;
  // The statement is dropped before the entry turns idle, so that the next
  // holder never shares the connection with this drop.
  SQLHSTMT hstmt = dblink::swap_statement(index, SQL_NULL_HSTMT);
  if (hstmt != SQL_NULL_HSTMT) SQLFreeStmt(hstmt, SQL_DROP);
  // A connection the database dropped is opened again while the entry is
  // still held, so the next reservation gets a live one. When the database
  // is still away, the entry stays flagged and its next reservation tries
  // again.
  dblink::relink_if_lost(index);
  record(index, 0);
  dblink::mark_idle(index);
  return 0;
}

ULM_EXPORT int sub_getstate(int index, char* state, int size, int* native) {
  dblink::Outcome outcome;
  if (dblink::valid_index(index)) {
    outcome = dblink::entry_outcome(index);
  } else {
    outcome.result = -1;
  }
  if (state != nullptr && size > 0) {
    std::strncpy(state, outcome.state, static_cast<std::size_t>(size) - 1);
    state[size - 1] = '\0';
  }
  if (native != nullptr) *native = outcome.native;
  return outcome.result;
}

}  // extern "C"
