// Multi-session listener: two adjacent ports (normal and priority), one
// 640-slot table, one thread per accepted connection running the
// application's session routine with its slot number.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "baseutil.h"
#include "listener_table.h"
#include "tcplink.h"

namespace {

constexpr int kSlotCount = 640;
constexpr int kPriorityFirst = 320;  // slots 320..639 serve the priority port
constexpr int kMaxNormal = 320;      // slots 0..count-1 serve the normal port
constexpr int kBacklog = 10;
constexpr int kWaitMs = 1000;  // the stop flag is looked at after each idle second
constexpr int kAcceptRetryMs = 100;

struct Slot {
  int priority;
  int in_use;
  int socket;
  pthread_t thread;
};

std::mutex g_table_mutex;
Slot g_slots[kSlotCount];  // zero at load

std::atomic<int> g_stop{0};
std::atomic<bool> g_running{false};  // one ServerThread per process at a time
char g_name[1024];                   // written only by the running ServerThread

struct SessionStart {
  tcplink_session_routine routine;
  int slot;
};

void* session_main(void* arg) {
  SessionStart start = *static_cast<SessionStart*>(arg);
  delete static_cast<SessionStart*>(arg);
  start.routine(start.slot);
  return nullptr;
}

// Takes the first free slot of [first, last]; -1 when every one is in use.
int claim_slot(int first, int last, int priority, int sock) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  for (int slot = first; slot <= last; ++slot) {
    if (g_slots[slot].in_use == 0) {
      g_slots[slot] = Slot{priority, 1, sock, pthread_t{}};
      return slot;
    }
  }
  return -1;
}

void release_slot(int slot) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  g_slots[slot] = Slot{};
}

// Starts the session thread for an already claimed slot. The thread runs
// detached, so nothing has to be joined or closed when the session ends.
bool start_session(int slot, tcplink_session_routine routine) {
  auto* start = new SessionStart{routine, slot};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete start;
    return false;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Hold the table lock so the handle is recorded before the session can
  // purge its slot.
  std::lock_guard<std::mutex> lock(g_table_mutex);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, session_main, start);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete start;
    return false;
  }
  g_slots[slot].thread = thread;
  return true;
}

void close_both(int main_sock, int sub_sock) {
  if (main_sock >= 0) ::close(main_sock);
  if (sub_sock >= 0) ::close(sub_sock);
}

// Binds sock to every local address at port and listens. On failure logs the
// bind or listen line (with or without the SUB prefix) and returns false.
bool bind_and_listen(int sock, int port, bool sub) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    logput(0, __FILE__, __LINE__,
           sub ? "Server Thread (%s): SUB Bind Error (%d:%d)\n"
               : "Server Thread (%s): Bind Error (%d:%d)\n",
           g_name, error, error);
    return false;
  }
  if (::listen(sock, kBacklog) != 0) {
    int error = errno;
    logput(0, __FILE__, __LINE__,
           sub ? "Server Thread (%s): SUB Listen Error (%d)\n"
               : "Server Thread (%s): Listen Error (%d)\n",
           g_name, error);
    return false;
  }
  return true;
}

// Listening sockets are non-blocking so that a connection that went away
// between the wait and accept() cannot block the loop.
int open_listening_socket() {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (sock < 0) return -1;
  int on = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return sock;
}

// After a stop request: logs it, closes both listening sockets, returns true.
bool stop_requested(int main_sock, int sub_sock) {
  if (g_stop.load() == 0) return false;
  logput(1, __FILE__, __LINE__, "Server Thread (%s) detected terminate request\n", g_name);
  close_both(main_sock, sub_sock);
  return true;
}

// The accept loop of a running server. Returns when the loop ends; the
// listening sockets are closed by then.
void accept_loop(int main_sock, int sub_sock, int count, tcplink_session_routine routine) {
  for (;;) {
    pollfd fds[2] = {{main_sock, POLLIN, 0}, {sub_sock, POLLIN, 0}};
    int ready = ::poll(fds, 2, kWaitMs);
    if (ready < 0 && errno == EINTR) ready = 0;  // a signal counts as an idle pass
    if (ready < 0) {
      int error = errno;
      logput(1, __FILE__, __LINE__, "Server Thread (%s): Select Error (%d:%d:%d)\n", g_name,
             ready, error, error);
      close_both(main_sock, sub_sock);
      return;
    }
    if (ready == 0) {
      if (stop_requested(main_sock, sub_sock)) return;
      continue;
    }
    logput(1, __FILE__, __LINE__, "Server Thread (%s): Connection wait loop end\n", g_name);

    // The priority port is looked at first; one connection is taken per pass.
    const bool priority = (fds[1].revents & POLLIN) != 0;
    int sock = ::accept4(priority ? sub_sock : main_sock, nullptr, nullptr, SOCK_CLOEXEC);
    int accept_error = sock < 0 ? errno : 0;
    logput(1, __FILE__, __LINE__,
           priority ? "Server Thread (%s): Priority Connection accepted (%d:%d)\n"
                    : "Server Thread (%s): Normal Connection accepted (%d:%d)\n",
           g_name, sock, accept_error);
    if (sock < 0) {
      // The pending connection went away, or no descriptor is left for it. In
      // the second case it stays pending and the wait returns at once, so
      // pause a little and keep honouring a stop request.
      if (stop_requested(main_sock, sub_sock)) return;
      if (accept_error == EMFILE || accept_error == ENFILE || accept_error == ENOBUFS ||
          accept_error == ENOMEM) {
        ::poll(nullptr, 0, kAcceptRetryMs);
      }
      continue;
    }

    int slot = priority ? claim_slot(kPriorityFirst, kSlotCount - 1, 1, sock)
                        : claim_slot(0, count - 1, 0, sock);
    if (slot < 0) {
      logput(0, __FILE__, __LINE__,
             priority ? "ServerThread (%s):Too many Priority Session occuring ... aborting "
                        "current session\n"
                      : "ServerThread (%s):Too many Normal Session occuring ... aborting "
                        "current session\n",
             g_name);
      ::close(sock);
      continue;
    }
    logput(1, __FILE__, __LINE__,
           priority ? "Server Thread (%s): Find Priority Entry on slot %d\n"
                    : "Server Thread (%s): Find Normal Entry on slot %d\n",
           g_name, slot);

    if (!start_session(slot, routine)) {
      release_slot(slot);
      ::close(sock);  // no session owns it
      logput(0, __FILE__, __LINE__, "ServerThread (%s): Thread Create Error\n", g_name);
      close_both(main_sock, sub_sock);
      return;
    }
    logput(1, __FILE__, __LINE__, "Server Thread (%s): Connection wait loop start\n", g_name);
    logput(1, __FILE__, __LINE__, "Server Thread (%s): flag = %d\n", g_name, g_stop.load());
  }
}

int run_server(int count, int port, const char* name, tcplink_session_routine routine) {
  std::snprintf(g_name, sizeof g_name, "%s", name != nullptr ? name : "");
  g_stop.store(0);

  if (count > kMaxNormal || count < 0) {
    logput(0, __FILE__, __LINE__, "Server Thread (%s): session count %d is invalid\n", g_name,
           count);
    return -1;
  }
  // The priority port is port + 1, so both must be valid TCP ports.
  if (port < 0 || port > 65534) {
    logput(0, __FILE__, __LINE__, "Server Thread (%s): port number %d is invalid\n", g_name,
           port);
    return -1;
  }
  if (routine == nullptr) {
    logput(0, __FILE__, __LINE__, "Server Thread (%s): session routine is missing\n", g_name);
    return -1;
  }
  logput(1, __FILE__, __LINE__, "Server Thread : Server Thread Start\n");

  int main_sock = open_listening_socket();
  if (main_sock < 0) {
    logput(0, __FILE__, __LINE__, "Server Thread (%s): MAIN socket create error (%d)\n", g_name,
           errno);
    return -1;
  }
  int sub_sock = open_listening_socket();
  if (sub_sock < 0) {
    logput(0, __FILE__, __LINE__, "Server Thread (%s): SUB socket create error (%d)\n", g_name,
           errno);
    ::close(main_sock);
    return -1;
  }
  if (!bind_and_listen(main_sock, port, false) || !bind_and_listen(sub_sock, port + 1, true)) {
    close_both(main_sock, sub_sock);
    return -1;
  }
  logput(1, __FILE__, __LINE__, "Server Thread (%s): Connection wait loop start (%d)\n", g_name,
         port);

  accept_loop(main_sock, sub_sock, count, routine);
  logput(1, __FILE__, __LINE__, "Server Thread (%s): quitting\n", g_name);
  return 0;
}

}  // namespace

namespace tcplink {

void clear_listener_table() {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  for (Slot& slot : g_slots) slot = Slot{};
}

}  // namespace tcplink

extern "C" {

int ServerThread(int count, int port, const char* name, tcplink_session_routine routine) {
  bool expected = false;
  if (!g_running.compare_exchange_strong(expected, true)) {
    logput(0, __FILE__, __LINE__, "Server Thread (%s): a server is already running\n",
           name != nullptr ? name : "");
    return -1;
  }
  int result = run_server(count, port, name, routine);
  g_running.store(false);
  return result;
}

int GetServerFD(int slot) {
  if (slot < 0 || slot >= kSlotCount) return -1;
  std::lock_guard<std::mutex> lock(g_table_mutex);
  return g_slots[slot].socket;
}

int sub_purge(int slot) {
  if (slot < 0 || slot >= kSlotCount) return -1;
  release_slot(slot);
  return 0;
}

int sub_ServerStop(void) {
  g_stop.store(1);
  return 0;
}

}  // extern "C"
