// The internal process server: the control port gsv_procserver (loopback
// only), one five-digit framed request per connection. "STATUS" returns the
// status figures, "QUIT_PROC" from the server's own user or root stops the
// server, anything else gets "00002NG". Several connections are served at
// once, each given a few seconds to deliver its frame.
//
// Thread-safety: one internal process server per process.
#pragma once

namespace gatesrv {

// Body of the internal process server thread (run flag cmd). Returns after an
// accepted terminate request, a wait error, a port failure or the KILL flag;
// always clears cmd and raises KILL. A peer that closes early, stays silent or
// sends anything else never ends it.
void internal_process_server();

}  // namespace gatesrv
