// Opening and closing one ODBC connection: environment, connection handle,
// login time-out and SQLConnect, with the failure lines of the library.
// Shared by logon (handles kept in the connection table) and the one-shot
// operations (handles kept locally).
#pragma once

#include <sql.h>

namespace dblink {

struct OdbcLink {
  SQLHENV henv = SQL_NULL_HENV;
  SQLHDBC hdbc = SQL_NULL_HDBC;
};

// Allocates an environment and a connection, sets the login time-out to 5
// seconds and connects with dsn, user and password. On success fills link
// and returns true. On failure every handle it allocated is freed, then the
// matching error line is logged (the password masked), and false is returned.
// status_notes selects whether the status note of the failing code is logged.
bool open_link(const char* dsn, const char* user, const char* password, bool status_notes,
               OdbcLink* link);

// Disconnects and frees the connection, then frees the environment; results
// are ignored. Null handles are skipped.
void close_link(const OdbcLink& link);

}  // namespace dblink
