// The internal process server: the control port gsv_procserver (loopback
// only), one five-digit framed request per connection; "QUIT_PROC" stops the
// server.
//
// Thread-safety: one internal process server per process.
#pragma once

namespace gatesrv {

// Body of the internal process server thread (run flag cmd). Returns after a
// terminate request, a receive or wait error, a port failure or the KILL
// flag; always clears cmd and raises KILL.
void internal_process_server();

}  // namespace gatesrv
