// Client request server and client sessions: open the client port, and for
// each connection whose whole request has arrived (session_pool.h), take a
// session entry (three searches when the table is full), serve the request,
// close.
#include "client_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "client_access.h"
#include "datasource_definition.h"
#include "gatesrv_log.h"
#include "listen_socket.h"
#include "request_processing.h"
#include "server_state.h"
#include "session_pool.h"
#include "session_table.h"
#include "settings.h"
#include "stats.h"
#include "tcplink.h"

namespace gatesrv {
namespace {

constexpr int kSessionSearches = 3;

// One client session, run on the kept session thread that found its request
// whole (session_pool.h). All its state is local or in its own table entry.
void client_session_server(int index, int whole_size) {
  GS_LOG(GS_NORMAL, "Client session server main thread start\n");
  stats::session_started();
  SessionEntry& entry = session_entry(index);
  int sock = entry.sock;
  // The peer's address came with the accept: no further call needed.
  const sockaddr_in& peer = entry.peer;
  if (peer.sin_family == AF_INET) {
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
    GS_LOG(GS_NORMAL, "socket port = %d, %d.%d.%d.%d\n", ntohs(peer.sin_port), ip[0], ip[1],
           ip[2], ip[3]);
  }
  bool log_end = handle_request(sock, whole_size);
  sub_discsoc(sock);
  if (log_end) GS_LOG(GS_NORMAL, "Client session server main thread terminated\n");
  stats::session_ended();
  // The last access to the entry: it may be released and taken at once.
  entry.state.store(kSessionFinished);
}

// Takes the first free entry for the connection. Returns its index, or -1
// when no entry is free.
int take_session_entry(int sock, const sockaddr_in& peer) {
  std::lock_guard<std::mutex> hold(session_mutex());
  for (int i = 0; i < kSessionEntries; ++i) {
    SessionEntry& entry = session_entry(i);
    if (entry.state.load() != kSessionFree) continue;
    entry.state.store(kSessionRunning);
    entry.sock = sock;
    entry.peer = peer;
    return i;
  }
  return -1;
}

// Finds an entry (three searches when the table is full) and runs the
// session on this thread, or refuses the connection. Its request is ready
// (whole_size as peek_request gives it).
void serve_connection(int sock, const sockaddr_in& peer, int whole_size) {
  // log_type as it is now decides about the normal lines of this session.
  SessionLogLevel log_level;
  for (int search = 1; search <= kSessionSearches; ++search) {
    int index = take_session_entry(sock, peer);
    if (index >= 0) {
      GS_FILE_LOG(GS_NORMAL, "Creating Thread %d\n", index);
      client_session_server(index, whole_size);
      return;
    }
    GS_LOG(GS_ERROR, "Too many session request. \n");
    // The pause waits for running sessions to end; when the release freed
    // entries (the main thread frees them only every 3 seconds, so a busy
    // server fills the table with finished ones) the next search needs none.
    if (release_finished_sessions("*** Session %d closing\n") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  GS_LOG(GS_ERROR,
         "Too many session request. request overflow. please check system setting\n");
  stats::session_refused();
  ::close(sock);
}

// A connection just accepted, or a failed accept. False when the connection
// was closed (its peer is not admitted).
bool accept_connection(int sock, const sockaddr_in& peer, int accept_error) {
  SessionLogLevel log_level;
  GS_LOG(GS_NORMAL, "Normal Connection accepted (%d:%d)\n", sock, accept_error);
  if (sock < 0) {
    // No entry for a failed accept; a short pause keeps a persistent
    // failure (such as no free descriptor) from spinning.
    GS_LOG(GS_ERROR, "Accept Error (%d)\n", accept_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
  }
  return admit_client(sock, peer);
}

}  // namespace

void client_request_server() {
  GS_LOG(GS_NORMAL, "Client request server main thread start\n");
  int port = 0;
  if (!read_setting_number("gsv_cliserver", &port)) {
    end_worker(state().cli);
    return;
  }
  GS_LOG(GS_NORMAL, "Client request server port = %d\n", port);
  const ClientAccess& access = load_client_access();
  int listen_sock = open_listen_socket_at(port, access.bind_address);
  if (listen_sock < 0) {
    end_worker(state().cli);
    return;
  }
  GS_LOG(GS_NORMAL, "Connection wait loop start (%d)\n", port);
  // The kept session threads take the connections; this thread waits for
  // the KILL flag and then closes the port to them.
  WaitLimits limits;
  limits.request_timeout = access.request_timeout;
  limits.max_pending_per_client = access.max_pending_per_client;
  if (!start_session_threads(listen_sock, ClientPortHandlers{accept_connection, serve_connection},
                             limits)) {
    GS_LOG(GS_ERROR, "Thread create error\n");
    ::close(listen_sock);
    end_worker(state().cli);
    return;
  }
  while (!wait_for_kill(std::chrono::seconds(1))) {
  }
  GS_LOG(GS_NORMAL, "Client request server detected terminate request\n");
  stop_session_threads();
  GS_LOG(GS_ERROR, "Client request server main thread terminated\n");
  end_worker(state().cli);
}

}  // namespace gatesrv
