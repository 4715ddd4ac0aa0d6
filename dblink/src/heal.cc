// Detecting a dropped connection and opening it again with the logon data.
#include "heal.h"

#include <strings.h>

#include <cstring>

#include "connect.h"
#include "table.h"

namespace dblink {
namespace {

// Driver messages (PostgreSQL ODBC and libpq texts among them) that report a
// link that is gone while the SQL state is a general one such as HY000.
// Matched case-insensitively anywhere in the message.
constexpr const char* kLostTexts[] = {
    "server closed the connection",
    "could not send",
    "could not receive",
    "no connection to the server",
    "connection to server was lost",
    "terminating connection",
    "connection not open",
    "the connection has been closed",
    "communication link failure",
    "broken pipe",
    "connection reset",
    "ssl syscall error",
};

bool contains_nocase(const char* text, const char* needle) {
  const std::size_t n = std::strlen(needle);
  for (const char* p = text; *p != '\0'; ++p) {
    if (::strncasecmp(p, needle, n) == 0) return true;
  }
  return false;
}

}  // namespace

bool link_lost(const OdbcError& error) {
  // Class 08: connection exceptions. 57P01 and 57P02: PostgreSQL ended the
  // session (administrator command or fast shutdown, crash of another
  // backend); the driver reports the session's last words under them.
  if (error.state[0] == '0' && error.state[1] == '8') return true;
  if (std::strcmp(error.state, "57P01") == 0 || std::strcmp(error.state, "57P02") == 0) {
    return true;
  }
  for (const char* text : kLostTexts) {
    if (contains_nocase(error.message, text)) return true;
  }
  return false;
}

void note_failure(int index, const OdbcError& error) {
  if (!link_lost(error)) return;
  mark_lost(index);
  DB_LOG(kErrorLevel, "ODBC connection %d lost (%s), reconnect before its next use\n", index,
         error.state);
}

bool relink_if_lost(int index) {
  OdbcLink old_link;
  LogonData logon;
  if (!take_lost(index, &old_link, &logon)) return true;
  // The dead connection's handles go first; the driver may still hold a
  // socket for it.
  close_link(old_link);
  OdbcLink link;
  const bool ok =
      open_link(logon.dsn.c_str(), logon.user.c_str(), logon.password.c_str(), true, &link);
  logon.password.assign(logon.password.size(), '\0');
  if (!ok) {
    relink_failed(index, kRelinkRetryMs);
    DB_LOG(kErrorLevel, "ODBC connection %d reconnect failed, retried at its next reservation\n",
           index);
    return false;
  }
  relink_done(index, link);
  DB_LOG(kNormalLevel, "ODBC connection %d re-established\n", index);
  return true;
}

}  // namespace dblink
