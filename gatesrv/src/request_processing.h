// Handling of one client request (receive, classify, execute or cache,
// reply) and the SQL execution shared with the write cache's flush loop.
//
// Thread-safety: many session threads run these at once, each on its own
// connection and buffers; data-source connections are shared through dblink.
#pragma once

#include "connection_wait.h"
#include "execute_result.h"
#include "stats.h"

namespace gatesrv {

inline constexpr int kRequestMax = 1024;
inline constexpr int kRowTextMax = 8191;

// Serves the request on `sock` and sends whatever reply is due; leaves the
// socket open. `whole_size`, when not 0, is the number of request bytes
// known to be queued already (peek_request), which are then taken with one
// receive. Returns true when the session should log its terminated line.
bool handle_request(int sock, int whole_size = 0);

// Checks a request text before it is executed or cached: it must parse, its
// group field must be empty (group 0) or all digits, and its group must have
// at least one connection configured (numODBCdtsrc and ODBC_<group>). Logs
// the reason at error level and returns false when it fails, with the reason
// in *reason when given. Reads the configuration, never dblink, so it holds
// before the logon has finished.
bool request_can_run(const char* text, stats::Refusal* reason = nullptr);

// Parses and executes a request text. With reply_sock >= 0 the rows and the
// final "OK;" (or "NG" for a failed row or a failed fetch) are sent on it;
// with a negative socket nothing is sent.
//
// Returns kExecuted when the statement ran, whatever rows were sent;
// kFailed when it could not be executed and running it again cannot
// help (broken text, bad group field, a group without any connection
// configured, a statement the database refused); kFailedTransient when
// it could not be executed for a reason that may pass, so that running the
// same text later may succeed: every connection of the group stayed busy or
// unusable for the one-minute wait, or the statement failed because its
// connection went away (dblink's sub_getstate -2), or with SQL state
// class 08 (connection), 40001 (serialization failure), 40P01 (deadlock),
// 55P03 (lock not available), HYT00/HYT01/S1T00 (time-out), or the SQLite
// driver's busy or locked error (state S1000/HY000 with native code 5 or 6).
// A direct request treats kFailedTransient like kFailed.
ExecuteResult execute_request(const char* text, int reply_sock);

// Classifies the failure of the last statement run on `connection` (still
// reserved): kFailedTransient when running it again later may succeed (the
// states listed at execute_request, and an SQLite error met while another
// process locks the database), else kFailed. May run one look-up statement
// on the connection to tell an SQLite lock from a real error.
ExecuteResult statement_failure(int connection);

// Reserves an idle connection of `group`, waiting in arrival order behind
// other requests of the group until one comes free or the minute is over.
// Returns the connection index, or -1. Release it with release_connection
// (connection_wait.h).
int reserve_connection(int group);

}  // namespace gatesrv
