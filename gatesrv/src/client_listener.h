// The client request server: listens on gsv_cliserver and gives every
// accepted connection a session thread and a session table entry.
//
// Thread-safety: one client request server per process.
#pragma once

namespace gatesrv {

// Body of the client request server thread (run flag cli). Returns when the
// KILL flag is seen or the port fails; always clears cli and raises KILL.
void client_request_server();

}  // namespace gatesrv
