// Opening a listening TCP socket for the bridge server's two ports, with the
// error lines both ports share.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>

namespace gatesrv {

// Creates a socket with address reuse, binds it to `port` on all addresses
// (or on 127.0.0.1 when `loopback_only`) and listens with a backlog of 512.
// Returns the socket, or -1 after the matching error line.
int open_listen_socket(int port, bool loopback_only);
// The same, bound to `address` (IPv4, host byte order; 0 is every address).
int open_listen_socket_at(int port, std::uint32_t address);

}  // namespace gatesrv
