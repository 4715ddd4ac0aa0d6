/*
 * tcplink: blocking TCP helpers, a two-port multi-session listener, and
 * connection to a daemon chosen from the daemon directory in the
 * configuration.
 *
 * Sockets are plain descriptors held in a 32-bit int; negative values are
 * never valid sockets and are used for failures. Ports are host-order ints.
 * Loading the library needs no start-up call.
 *
 * Thread-safety: every function may be called from any thread. The transfer
 * functions keep no state; two threads must not receive on one socket at the
 * same time. The listener keeps one slot table, one stop flag and one server
 * name per process, so one ServerThread runs per process at a time.
 */
#ifndef TCPLINK_H
#define TCPLINK_H

#include "ulm_export.h"

ULM_EXTERN_C_BEGIN

/* ---- Transfer primitives ------------------------------------------------ */

/* Clears the listener slot table. Returns 0. */
ULM_EXPORT int ServerInit(void);

/* Connects to host (name or dotted IPv4 address) at port. Returns the
 * connected socket (>= 0), -2 when the host cannot be resolved, -3 when the
 * connection is refused or fails. The socket belongs to the caller. */
ULM_EXPORT int NPtransfer(const char* host, int port);

/* Receives exactly count bytes into buffer, blocking without a time-out.
 * The first count bytes of buffer are zeroed first, so after a short receive
 * the bytes that arrived are followed by zeros. Returns 0 when all bytes
 * arrived (or at once for count <= 0); -1 when the peer closed or a receive
 * error happened first (logged as "nlen=%d, error = %d"). */
ULM_EXPORT int sub_recv(int sock, char* buffer, int count);

/* Waits up to seconds for sock to become readable (data waiting or peer
 * closed). Returns 0 when readable, -2 on time-out, -1 on a wait error. */
ULM_EXPORT int sub_recv_wait(int sock, int seconds);

/* Sends all count bytes of data. Returns 0 (also for count <= 0), or -1 on a
 * send error (bytes already sent stay sent). Never raises SIGPIPE. */
ULM_EXPORT int sub_send(int sock, const char* data, int count);

/* Ends the sending direction, then closes sock. Returns 0. */
ULM_EXPORT int sub_discsoc(int sock);

/* ---- Multi-session listener -------------------------------------------- */

/* Session routine: runs in a thread of its own with its slot number. It finds
 * its socket with GetServerFD, serves the connection, closes the socket and
 * frees the slot with sub_purge. */
typedef void (*tcplink_session_routine)(int slot);

/* Listens on port (normal sessions, slots 0..count-1) and port + 1 (priority
 * sessions, slots 320..639) on all addresses and starts routine in a new
 * thread for every accepted connection. Blocks until sub_ServerStop (checked
 * at each idle second), a wait error or a failed thread start, then returns
 * 0. Returns -1 when count is above 320 or below 0, port is negative or
 * above 65534, routine is null, another ServerThread of this process still
 * runs, or a listening socket cannot be set up. name is printed in the log
 * lines. Session threads run detached; they may outlive ServerThread. */
ULM_EXPORT int ServerThread(int count, int port, const char* name,
                            tcplink_session_routine routine);

/* Socket of a listener slot; -1 for a slot outside 0..639. */
ULM_EXPORT int GetServerFD(int slot);

/* Frees a listener slot (does not close its socket). Returns 0; -1 for a slot
 * outside 0..639. */
ULM_EXPORT int sub_purge(int slot);

/* Asks ServerThread to end. Returns 0. */
ULM_EXPORT int sub_ServerStop(void);

/* ---- Daemon directory connect ------------------------------------------ */

/* Connects to the first active "rdaemon" entry of the daemon directory that
 * serves data_source and accepts the connection. Returns the socket (owned by
 * the caller) or -1 when no entry led to a connection. */
ULM_EXPORT int Rconnect(const char* data_source);

ULM_EXTERN_C_END

#endif /* TCPLINK_H */
