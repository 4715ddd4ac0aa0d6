// Handling of one client request (receive, classify, execute or cache,
// reply) and the SQL execution shared with the write cache's flush loop.
//
// Thread-safety: many session threads run these at once, each on its own
// connection and buffers; data-source connections are shared through dblink.
#pragma once

#include "connection_wait.h"

namespace gatesrv {

inline constexpr int kRequestMax = 1024;
inline constexpr int kRowTextMax = 8191;

// Serves the request on `sock` and sends whatever reply is due; leaves the
// socket open. Returns true when the session should log its terminated line.
bool handle_request(int sock);

// Parses and executes a request text. With reply_sock >= 0 the rows and the
// final "OK;" (or "NG" for a failed row) are sent on it; with a negative
// socket nothing is sent. Returns 0 when the statement ran, -1 when it could
// not be executed (broken text, no connection, statement refused).
int execute_request(const char* text, int reply_sock);

// Reserves an idle connection of `group`, waiting in arrival order behind
// other requests of the group until one comes free or the minute is over.
// Returns the connection index, or -1. Release it with release_connection
// (connection_wait.h).
int reserve_connection(int group);

}  // namespace gatesrv
