// Opening and closing one ODBC connection with the library's failure lines.
#include "connect.h"

#include <cstring>

#include <sqlext.h>

#include "diag.h"

namespace dblink {

// Builds a connection in ODBC's fixed order (environment, connection handle, connect), and a
// failing step undoes the earlier ones in reverse. The caller's link is cleared at the start and
// filled only after SQLConnect succeeds, so a failed open leaves two null handles, which
// close_link skips. After a success the caller owns both handles and gives them back through
// close_link.
bool open_link(const char* dsn, const char* user, const char* password, bool status_notes,
               OdbcLink* link) {
  *link = OdbcLink{};
  SQLHENV henv = SQL_NULL_HENV;
  SQLRETURN rc = SQLAllocEnv(&henv);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    if (status_notes) log_sql_status(rc);
    OdbcError e = fetch_error(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT);
    DB_LOG(kErrorLevel, "SQLAllocEnv Error %s,%d,%s\n", e.state, static_cast<int>(e.native),
           e.message);
    return false;
  }

  SQLHDBC hdbc = SQL_NULL_HDBC;
  rc = SQLAllocConnect(henv, &hdbc);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    if (status_notes) log_sql_status(rc);
    OdbcError e = fetch_error(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT);
    SQLFreeEnv(henv);
    DB_LOG(kErrorLevel, "SQLAllocConnect Error %s,%d,%s\n", e.state,
           static_cast<int>(e.native), e.message);
    return false;
  }

  // The result is ignored: a driver without a login time-out still connects.
  SQLSetConnectOption(hdbc, SQL_LOGIN_TIMEOUT, 5);

  rc = SQLConnect(hdbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>(dsn)), short_length(dsn),
                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(user)), short_length(user),
                  reinterpret_cast<SQLCHAR*>(const_cast<char*>(password)),
                  short_length(password));
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    if (status_notes) log_sql_status(rc);
    // Diagnostics belong to the handles, so they are copied out before hdbc and henv are freed;
    // the log line below needs only the copy.
    OdbcError e = fetch_error(henv, hdbc, SQL_NULL_HSTMT);
    SQLFreeConnect(hdbc);
    SQLFreeEnv(henv);
    mask_password(e.message, sizeof e.message, password);
    DB_LOG(kErrorLevel, "SQLConnect %s, %s, %s Error %s,%d,%s\n", dsn, user, kPasswordMask,
           e.state, static_cast<int>(e.native), e.message);
    return false;
  }
  link->henv = henv;
  link->hdbc = hdbc;
  return true;
}

void close_link(const OdbcLink& link) {
  // ODBC refuses to free a connection handle that is still connected, or an environment that still
  // has connection handles, hence disconnect, connection, environment.
  if (link.hdbc != SQL_NULL_HDBC) {
    SQLDisconnect(link.hdbc);
    SQLFreeConnect(link.hdbc);
  }
  if (link.henv != SQL_NULL_HENV) SQLFreeEnv(link.henv);
}

}  // namespace dblink
