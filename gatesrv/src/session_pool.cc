// Kept session threads: each waits in accept() on the client port and serves
// the connection it takes itself.
#include "session_pool.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "gatesrv_log.h"

namespace gatesrv {
namespace {

constexpr std::size_t kSessionStack = 512 * 1024;

// Allocated once and never freed: threads may still be ending while the
// process exits.
struct Pool {
  std::atomic<int> listen_sock{-1};
  ConnectionHandler handler = nullptr;
  std::atomic<int> threads{0};  // threads started and not yet ended
  std::atomic<int> waiting{0};  // threads in accept()
  std::atomic<bool> stopped{false};
  std::atomic<bool> closed{false};
};

Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

// Closes the listening socket once stopped and no thread may still use it.
void close_when_unused(Pool& p) {
  if (p.stopped.load() && p.threads.load() == 0 && !p.closed.exchange(true)) {
    ::close(p.listen_sock.load());
  }
}

bool start_thread();

// The life of one kept thread: wait for a connection, serve it, again.
void* session_thread(void*) {
  Pool& p = pool();
  const int listen_sock = p.listen_sock.load();
  while (!p.stopped.load()) {
    p.waiting.fetch_add(1);
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    int sock = ::accept4(listen_sock, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
    const int error = sock < 0 ? errno : 0;
    const int others_waiting = p.waiting.fetch_sub(1) - 1;
    if (sock < 0) {
      // EINVAL: the socket was shut down (stop_session_threads).
      if (error == EINVAL) break;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
        continue;  // nothing taken, or the connection went away first
      }
    } else {
      if (peer_size > sizeof peer) peer.sin_family = AF_UNSPEC;
      // The port keeps a taker while this thread serves.
      if (others_waiting == 0 && !start_thread()) GS_LOG(GS_ERROR, "Thread create error\n");
    }
    p.handler(sock, peer, error);
    if (p.waiting.load() >= kMaxWaitingThreads) break;
  }
  p.threads.fetch_sub(1);
  close_when_unused(p);
  return nullptr;
}

bool start_thread() {
  Pool& p = pool();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kSessionStack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  p.threads.fetch_add(1);
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, session_thread, nullptr);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    p.threads.fetch_sub(1);
    close_when_unused(p);
    return false;
  }
  return true;
}

}  // namespace

bool start_session_threads(int listen_sock, ConnectionHandler handler) {
  Pool& p = pool();
  p.handler = handler;
  p.listen_sock.store(listen_sock);
  return start_thread();
}

void stop_session_threads() {
  Pool& p = pool();
  p.stopped.store(true);
  ::shutdown(p.listen_sock.load(), SHUT_RDWR);
  close_when_unused(p);
}

}  // namespace gatesrv
