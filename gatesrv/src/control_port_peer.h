// Who is at the other end of a control-port connection: the user that owns
// the peer's loopback TCP socket, as the kernel lists it in /proc/net/tcp
// (or /proc/net/tcp6 for an IPv4-mapped peer).
//
// Thread-safety: any thread; reads only the kernel's tables.
#pragma once

#include <sys/types.h>

namespace gatesrv {

// The owner (user id) of the socket at the far end of the connected TCP
// socket `sock`, whose peer is on this machine. Returns false when the
// peer's socket is not listed (it closed already, or is not local).
bool control_peer_owner(int sock, uid_t* owner);

// True when a peer owned by `owner` may stop the server: root, or the user
// the server runs as.
bool may_stop_server(uid_t owner);

}  // namespace gatesrv
