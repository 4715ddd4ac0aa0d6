// Kept session threads that take their connections from the client port
// themselves.
//
// Each waiting thread blocks in accept() on the listening socket; the kernel
// wakes one of them per connection, and that thread serves the connection
// on its own stack. No thread hands a connection to another, so a request
// costs no extra wake-up and passes through no step that one thread does
// for all. A thread that takes a connection while no other is left waiting
// first starts one more, so the port keeps a taker while threads can be
// created; a thread that finishes while kMaxWaitingThreads others wait ends
// instead of waiting too.
//
// Each session starts from its own entry of the session table, with nothing
// carried over from the previous session on the same thread: the handler
// keeps its state in locals only.
//
// Thread-safety: start_session_threads is called once; stop_session_threads
// once, from any thread. The handler runs on many threads at once.
#pragma once

#include <netinet/in.h>

namespace gatesrv {

inline constexpr int kMaxWaitingThreads = 64;

// Serves one accepted connection (sock >= 0) on the calling thread, or
// reports a failed accept (sock < 0, accept_error its errno; failures that
// only mean "try again" are not reported).
using ConnectionHandler = void (*)(int sock, const sockaddr_in& peer, int accept_error);

// Starts the first thread waiting on `listen_sock`, a blocking listening
// socket. False when no thread can be created.
bool start_session_threads(int listen_sock, ConnectionHandler handler);

// Stops taking connections: the listening socket is shut down, which wakes
// every waiting thread and refuses new connections, and is closed once no
// thread uses it. Sessions in progress run to their end.
void stop_session_threads();

}  // namespace gatesrv
