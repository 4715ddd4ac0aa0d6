// Log helpers of the ODBC library: the "dbaccess" log source, the status note
// for ODBC return codes, SQLError details, and the password mask.
#pragma once

#include <sql.h>

#include <string>

#include "baseutil.h"

// Every log line of this library names the source "dbaccess".
#define DB_LOG(flag, ...) logput((flag), "dbaccess", __LINE__, __VA_ARGS__)

namespace dblink {

constexpr int kErrorLevel = 0;
constexpr int kNormalLevel = 1;

// Stands in for the password in every log line.
constexpr const char* kPasswordMask = "********";

// ODBC's two success codes: a call that the driver answers with information
// (a notice, a warning, a truncation) has done its work.
inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Writes the status note for an ODBC return code at normal level.
void log_sql_status(SQLRETURN code);

// Details of one SQLError call: SQL state (five characters), native error
// code and message text (at most 1023 characters). Empty when SQLError gives
// nothing.
struct OdbcError {
  char state[6] = {};
  SQLINTEGER native = 0;
  char message[1024] = {};
};

OdbcError fetch_error(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt);

// Replaces every occurrence of password in text with the mask, so that a
// driver message that echoes it cannot put it into the log.
void mask_password(char* text, std::size_t size, const char* password);

// Length for an ODBC string argument: strlen, or SQL_NTS when it does not
// fit a 16-bit length.
SQLSMALLINT short_length(const char* text);

}  // namespace dblink
