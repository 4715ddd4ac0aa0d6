// Logoff of every data-source connection opened at start, bounded in time:
// a connection still busy in a long statement can hold its driver's lock, and
// the shutdown or signal path must not wait for it forever.
//
// Thread-safety: may be called from any thread; concurrent calls each log
// off (dblink ignores entries already logged off).
#pragma once

namespace gatesrv {

// Logs off connections 0 .. count-1 in order, logging "ODBC datasource %d
// logged off" for each. Returns once all are done, or after 10 seconds with
// an error line; the connections left are closed by the process exit.
void log_off_connections();

}  // namespace gatesrv
