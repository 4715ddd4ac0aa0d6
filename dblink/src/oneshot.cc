// One-shot operations on a connection of their own: sub_select logs every row
// of a query, sub_insert runs a statement without result. Neither touches the
// connection table.
#include <climits>
#include <cstdarg>
#include <cstring>

#include <sqlext.h>

#include "connect.h"
#include "dblink.h"
#include "diag.h"

namespace {

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

SQLINTEGER text_length(const char* sql) {
  std::size_t n = std::strlen(sql);
  return n > static_cast<std::size_t>(INT_MAX) ? SQL_NTS : static_cast<SQLINTEGER>(n);
}

// Connects, allocates a statement and executes sql. On success the link and
// statement are open for the caller; on failure everything is freed and the
// failure is logged. status_notes as in open_link.
bool open_and_execute(const char* dsn, const char* user, const char* password, const char* sql,
                      bool status_notes, dblink::OdbcLink* link, SQLHSTMT* hstmt) {
  if (!dblink::open_link(or_empty(dsn), or_empty(user), or_empty(password), status_notes, link)) {
    return false;
  }
  SQLRETURN rc = SQLAllocStmt(link->hdbc, hstmt);
  if (!dblink::succeeded(rc)) {
    if (status_notes) dblink::log_sql_status(rc);
    dblink::OdbcError e = dblink::fetch_error(link->henv, link->hdbc, SQL_NULL_HSTMT);
    dblink::close_link(*link);
    DB_LOG(dblink::kErrorLevel, "SQLAllocStmt Error %s,%d,%s\n", e.state,
           static_cast<int>(e.native), e.message);
    return false;
  }
  sql = or_empty(sql);
  rc = SQLExecDirect(*hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)),
                     text_length(sql));
  if (rc == SQL_SUCCESS_WITH_INFO && status_notes) dblink::log_sql_status(rc);
  if (!dblink::succeeded(rc)) {
    if (status_notes) dblink::log_sql_status(rc);
    dblink::OdbcError e = dblink::fetch_error(link->henv, link->hdbc, *hstmt);
    SQLFreeStmt(*hstmt, SQL_DROP);
    dblink::close_link(*link);
    DB_LOG(dblink::kErrorLevel, "SQLExecDirect Error %s,%d,%s\n", e.state,
           static_cast<int>(e.native), e.message);
    return false;
  }
  return true;
}

// Logs the columns of the current row by their type codes (0 text,
// 1 integer, anything else skipped). codes holds count type codes.
void log_row(SQLHSTMT hstmt, int count, va_list codes) {
  const int columns = count < USHRT_MAX ? count : USHRT_MAX;
  for (int column = 1; column <= columns; ++column) {
    const int type = va_arg(codes, int);
    SQLLEN indicator = 0;
    if (type == 0) {
      char text[1024];
      std::memset(text, 0, sizeof text);
      SQLGetData(hstmt, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, text, sizeof text,
                 &indicator);
      text[sizeof text - 1] = '\0';
      DB_LOG(dblink::kErrorLevel, "Data (CHR) = %s\n", text);
    } else if (type == 1) {
      short value = 0;
      SQLGetData(hstmt, static_cast<SQLUSMALLINT>(column), SQL_C_SHORT, &value, sizeof value,
                 &indicator);
      DB_LOG(dblink::kErrorLevel, "Data (INT) = %d\n",
             static_cast<int>(static_cast<unsigned short>(value)));
    }
  }
  DB_LOG(dblink::kErrorLevel, "--------------------\n");
}

}  // namespace

extern "C" {

ULM_EXPORT int sub_select(const char* dsn, const char* user, const char* password,
                          const char* sql, int count, ...) {
  dblink::OdbcLink link;
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  if (!open_and_execute(dsn, user, password, sql, true, &link, &hstmt)) return -1;
  for (;;) {
    SQLRETURN rc = SQLFetch(hstmt);
    if (!dblink::succeeded(rc)) break;
    va_list codes;
    va_start(codes, count);
    log_row(hstmt, count, codes);
    va_end(codes);
  }
  SQLFreeStmt(hstmt, SQL_DROP);
  dblink::close_link(link);
  return 0;
}

ULM_EXPORT int sub_insert(const char* dsn, const char* user, const char* password,
                          const char* sql) {
  dblink::OdbcLink link;
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  if (!open_and_execute(dsn, user, password, sql, false, &link, &hstmt)) return -1;
  SQLFreeStmt(hstmt, SQL_DROP);
  dblink::close_link(link);
  return 0;
}

}  // extern "C"
