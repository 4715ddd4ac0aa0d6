// Client request server and client session threads: accept, take a session
// entry (three searches when the table is full), serve one request, close.
#include "client_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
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
#include "stats.h"
#include "tcplink.h"

namespace gatesrv {
namespace {

constexpr int kSessionSearches = 3;

// One client session, run on a kept session thread (session_pool.h). All its
// state is local or in its own table entry.
void client_session_server(int index) {
  SessionEntry& entry = session_entry(index);
  // The decision made when the connection was accepted holds for the whole
  // session (one request and its reply).
  SessionLogLevel log_level(entry.normal_lines_off);
  GS_LOG(GS_NORMAL, "Client session server main thread start\n");
  stats::session_started();
  int sock = entry.sock;
  // The peer's address came with the accept: no further call needed.
  const sockaddr_in& peer = entry.peer;
  if (peer.sin_family == AF_INET) {
    const unsigned char* ip = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
    GS_LOG(GS_NORMAL, "socket port = %d, %d.%d.%d.%d\n", ntohs(peer.sin_port), ip[0], ip[1],
           ip[2], ip[3]);
  }
  bool log_end = await_request(sock) && handle_request(sock);
  sub_discsoc(sock);
  if (log_end) GS_LOG(GS_NORMAL, "Client session server main thread terminated\n");
  stats::session_ended();
  // The last access to the entry: it may be released and taken at once.
  entry.state.store(kSessionFinished);
}

// Takes the first free entry and hands it to a session thread. Returns false
// when no entry is free.
bool start_session(int sock, const sockaddr_in& peer) {
  int index = -1;
  {
    std::lock_guard<std::mutex> hold(session_mutex());
    for (int i = 0; i < kSessionEntries && index < 0; ++i) {
      SessionEntry& entry = session_entry(i);
      if (entry.state.load() != kSessionFree) continue;
      entry.state.store(kSessionRunning);
      entry.sock = sock;
      entry.peer = peer;
      entry.normal_lines_off = session_normal_lines_off();
      index = i;
    }
  }
  if (index < 0) return false;
  GS_FILE_LOG(GS_NORMAL, "Creating Thread %d\n", index);
  if (!start_pooled_session(client_session_server, index)) {
    GS_LOG(GS_ERROR, "Thread create error\n");
    ::close(sock);
    SessionEntry& entry = session_entry(index);
    entry.sock = -1;
    entry.state.store(kSessionFree);
  }
  return true;
}

void serve_connection(int sock, const sockaddr_in& peer) {
  for (int search = 1; search <= kSessionSearches; ++search) {
    if (start_session(sock, peer)) return;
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

}  // namespace

void client_request_server() {
  GS_LOG(GS_NORMAL, "Client request server main thread start\n");
  char value[512];
  if (sub_regread("gsv_cliserver", value, sizeof value) != 0) {
    GS_LOG(GS_ERROR, "Registry key %s not found\n", "gsv_cliserver");
    end_worker(state().cli);
    return;
  }
  int port = decimal_value(value);
  GS_LOG(GS_NORMAL, "Client request server port = %d\n", port);
  const ClientAccess& access = load_client_access();
  int listen_sock = open_listen_socket_at(port, access.bind_address);
  if (listen_sock < 0) {
    end_worker(state().cli);
    return;
  }
  GS_LOG(GS_NORMAL, "Connection wait loop start (%d)\n", port);
  // The listening socket does not block: pending connections are taken one
  // after another without a wait in between, and the one-second wait runs
  // only when none is pending.
  ::fcntl(listen_sock, F_SETFL, ::fcntl(listen_sock, F_GETFL) | O_NONBLOCK);
  bool pending = false;
  for (;;) {
    // The KILL flag is checked before every connection and every wait, so
    // that a server under constant load still stops at once.
    if (state().kill.load() != 0) {
      GS_LOG(GS_NORMAL, "Client request server detected terminate request\n");
      break;
    }
    if (!pending) {
      int ready = wait_for_connection(listen_sock);
      if (ready < 0) break;
      if (ready == 0) continue;
    }
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    int sock = ::accept4(listen_sock, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
    if (peer_size > sizeof peer) peer.sin_family = AF_UNSPEC;
    int error = sock < 0 ? errno : 0;
    if (sock < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED)) {
      pending = false;  // taken already, or gone before it was accepted
      continue;
    }
    pending = true;
    // log_type as it is now decides about the normal lines of this
    // connection, here and in its session.
    SessionLogLevel log_level;
    GS_LOG(GS_NORMAL, "Normal Connection accepted (%d:%d)\n", sock, error);
    if (sock < 0) {
      // No entry for a failed accept; a short pause keeps a persistent
      // failure (such as no free descriptor) from spinning.
      GS_LOG(GS_ERROR, "Accept Error (%d)\n", error);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pending = false;
      continue;
    }
    if (!admit_client(sock)) continue;
    serve_connection(sock, peer);
  }
  ::close(listen_sock);
  GS_LOG(GS_ERROR, "Client request server main thread terminated\n");
  end_worker(state().cli);
}

}  // namespace gatesrv
