// Kept session threads that wait on one epoll set for the client port.
//
// The set holds the listening socket and every connection that has not yet
// sent its whole request, each registered one-shot (EPOLLONESHOT): the kernel
// wakes one waiting thread per event, and that thread handles it itself. A
// thread woken for the listening socket accepts one connection and arms the
// socket again for the next one; a connection whose whole request is already
// queued is served at once by the thread that accepted it, on its own stack,
// so the common path hands nothing from one thread to another. Any other
// connection joins the set with its request time limit (gsv_request_timeout,
// counted from its accept) and is served by the thread woken when the rest
// of its request arrives. So a connection takes a thread and a session only
// once its whole request is there: a silent one costs a descriptor and a
// slot of the set, no thread.
//
// Bounds of the set: at most gsv_max_pending_per_client connections of one
// address (0: no cap) and at most the descriptor limit less a reserve for
// the sessions and the database; a connection over either is closed at once,
// counted (requests_refused_total pending_cap or pending_full) and logged at
// most once a second. A connection whose request does not arrive in time is
// closed with the line "Request not received within ..." and counted
// (request_timeout). One timer descriptor in the set runs to the oldest
// deadline.
//
// Threads: a thread that goes to serve a session while no other waits on the
// set first starts one more, so the set keeps a waiter while threads can be
// created; a thread that finishes while kMaxWaitingThreads others wait ends
// instead of waiting too. Each session starts from nothing of the previous
// one on the same thread: the handlers keep their state in locals only.
//
// Thread-safety: start_session_threads is called once; stop_session_threads
// once, from any thread. The handlers run on many threads at once. The set's
// bookkeeping (slots, per-address counts, deadlines) is guarded by one mutex,
// which is never held while a request is served. A connection is taken out
// of the books under the mutex by exactly one thread, which alone closes it
// or serves it afterwards; a connection is armed again only under the mutex
// while it is in the books. An event carries the generation of its slot, so
// one that arrives for a connection gone since (its descriptor number maybe
// reused) is dropped.
#pragma once

#include <netinet/in.h>

namespace gatesrv {

inline constexpr int kMaxWaitingThreads = 64;

struct ClientPortHandlers {
  // A connection just accepted (sock >= 0, peer as accepted), or a failed
  // accept (sock < 0, accept_error its errno; failures that only mean "try
  // again" are not reported). Returns false when it closed the connection.
  bool (*accepted)(int sock, const sockaddr_in& peer, int accept_error);
  // Serves, on the calling thread, a connection whose request is ready
  // (peek_request, client_access.h; whole_size as it gives it), and closes
  // it.
  void (*ready)(int sock, const sockaddr_in& peer, int whole_size);
};

struct WaitLimits {
  int request_timeout = 0;         // seconds from the accept; 0 waits without limit
  int max_pending_per_client = 0;  // waiting connections of one address; 0 no cap
};

// Starts the first thread waiting on the set for `listen_sock`, a listening
// socket (made non-blocking here). False when the set or the thread cannot
// be created.
bool start_session_threads(int listen_sock, const ClientPortHandlers& handlers,
                           const WaitLimits& limits);

// Stops taking connections: every waiting thread is woken and ends, the
// listening socket is shut down, which refuses new connections, and is closed
// once no thread uses it. Sessions in progress run to their end; connections
// still waiting for their request stay until the process ends.
void stop_session_threads();

}  // namespace gatesrv
