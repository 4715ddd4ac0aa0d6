// Status notes, SQLError details and password masking for the log lines of
// the ODBC library.
#include "diag.h"

#include <climits>
#include <cstring>

#include <sqlext.h>

namespace dblink {

// Turns ODBC return codes and diagnostics into text for the log. fetch_error copies the
// diagnostics into a plain struct, so they outlive the handles, and mask_password can then rewrite
// that copy in place. No state is kept between calls.
void log_sql_status(SQLRETURN code) {
  switch (code) {
    case SQL_SUCCESS:
      DB_LOG(kNormalLevel, "status = SQL_SUCCESS\n");
      break;
    case SQL_SUCCESS_WITH_INFO:
      DB_LOG(kNormalLevel, "status = SQL_SUCCESS_WITH_INFO\n");
      break;
    case SQL_ERROR:
      DB_LOG(kNormalLevel, "status = SQL_ERROR\n");
      break;
    case SQL_INVALID_HANDLE:
      DB_LOG(kNormalLevel, "status = SQL_INVALID_HANDLE\n");
      break;
    default:
      DB_LOG(kNormalLevel, "status = Unknown (%d)\n", static_cast<int>(code));
      break;
  }
}

OdbcError fetch_error(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
  OdbcError error;
  SQLSMALLINT length = 0;
  // SQLError reads from the most specific handle that is not null: statement, then connection,
  // then environment. One call takes one record; further ones stay unread.
  SQLRETURN rc = SQLError(henv, hdbc, hstmt, reinterpret_cast<SQLCHAR*>(error.state),
                          &error.native, reinterpret_cast<SQLCHAR*>(error.message),
                          static_cast<SQLSMALLINT>(sizeof error.message), &length);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    // Nothing to report (or no valid handle): keep the fields empty.
    error = OdbcError{};
  }
  error.state[sizeof error.state - 1] = '\0';
  error.message[sizeof error.message - 1] = '\0';
  return error;
}

void mask_password(char* text, std::size_t size, const char* password) {
  // An empty password would match at every position without advancing p, and the loop would never
  // end.
  if (text == nullptr || size == 0 || password == nullptr || password[0] == '\0') return;
  const std::size_t pass_len = std::strlen(password);
  std::string out;
  const char* p = text;
  for (;;) {
    const char* hit = std::strstr(p, password);
    if (hit == nullptr) break;
    out.append(p, hit);
    out += kPasswordMask;
    p = hit + pass_len;
  }
  out += p;
  // The mask has 8 characters, so a 3-character password lengthens the text by 5 per hit; whatever
  // passes size - 1 is cut.
  std::strncpy(text, out.c_str(), size - 1);
  text[size - 1] = '\0';
}

SQLSMALLINT short_length(const char* text) {
  std::size_t n = std::strlen(text);
  // 32767 still goes out as a length; 32768 would turn negative in the cast, so SQL_NTS lets the
  // driver find the terminator.
  return n > static_cast<std::size_t>(SHRT_MAX) ? static_cast<SQLSMALLINT>(SQL_NTS)
                                               : static_cast<SQLSMALLINT>(n);
}

}  // namespace dblink
