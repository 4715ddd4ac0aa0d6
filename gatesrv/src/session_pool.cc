// Kept session threads waiting on one epoll set: accepting, the set of
// connections waiting for their whole request with its bounds and deadlines,
// and the hand-over of a complete request to its session on the same thread.
#include "session_pool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client_access.h"
#include "framing/four_byte_frame.h"
#include "gatesrv_log.h"
#include "session_table.h"
#include "stats.h"

namespace gatesrv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSessionStack = 512 * 1024;
// Descriptors kept free of waiting connections: the sessions' sockets, the
// database connections, the log and the configuration.
constexpr int kDescriptorReserve = kSessionEntries + 256;
constexpr int kLeastWaiting = 64;
// The timer runs this much past the oldest deadline, so that one sweep
// closes every connection due within it.
constexpr auto kTimerSlack = std::chrono::milliseconds(50);
// How long the accepting thread waits for a request that is not in yet, as
// long as fewer connections than kGraceWhileWaiting wait in the set.
constexpr int kFirstBytesGraceMs = 1;
constexpr int kGraceWhileWaiting = 16;
// Slots are kept for descriptor numbers below this (40 bytes each).
constexpr rlim_t kMostSlots = 262144;

// Event data: a waiting connection carries (generation << 32) | descriptor,
// with a generation never 0; the pool's own descriptors carry these tags.
constexpr std::uint64_t kTag = 0xFFFFFFFFull << 32;
constexpr std::uint64_t kListenEvent = kTag | 1;
constexpr std::uint64_t kTimerEvent = kTag | 2;
constexpr std::uint64_t kStopEvent = kTag | 3;

// A connection waiting for its request; one slot per descriptor number.
struct Waiting {
  enum State : unsigned char { kFree, kArmed, kBusy };
  std::uint32_t generation = 0;  // 0 when free
  State state = kFree;           // kBusy: a thread handles its event now
  bool low_mark = false;         // SO_RCVLOWAT was raised
  Clock::time_point deadline{};
  sockaddr_in peer{};
};

struct Deadline {
  int sock;
  std::uint32_t generation;
  Clock::time_point at;
};

// Allocated once and never freed: threads may still be ending while the
// process exits.
struct Pool {
  ClientPortHandlers handlers{};
  WaitLimits limits{};
  int listen_sock = -1;
  int epoll_fd = -1;
  int timer_fd = -1;
  int stop_fd = -1;
  std::atomic<int> threads{0};  // threads started and not yet ended
  std::atomic<int> waiting{0};  // threads in epoll_wait
  std::atomic<bool> stopped{false};
  std::atomic<bool> closed{false};
  std::atomic<std::int64_t> last_cap_line{-1};
  std::atomic<std::int64_t> last_full_line{-1};
  std::atomic<std::uint64_t> cap_refusals{0};
  std::atomic<std::uint64_t> full_refusals{0};
  int max_pending = kLeastWaiting;

  // Guarded by mutex.
  std::mutex mutex;
  std::vector<Waiting> slots;
  std::unordered_map<std::uint32_t, int> per_address;  // host byte order -> waiting
  std::deque<Deadline> deadlines;                      // in the order of their times
  std::atomic<int> pending{0};  // also read without the mutex, as a hint
  std::uint32_t next_generation = 1;
};

Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

std::uint32_t address_of(const sockaddr_in& peer) { return ntohl(peer.sin_addr.s_addr); }

void rearm(Pool& p, int fd, std::uint64_t data, std::uint32_t events) {
  epoll_event event{};
  event.events = events | EPOLLONESHOT;
  event.data.u64 = data;
  ::epoll_ctl(p.epoll_fd, EPOLL_CTL_MOD, fd, &event);
}

void set_receive_low_mark(int sock, int bytes) {
  ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

// Runs the timer to just after `at`. Caller holds the mutex.
void set_timer_locked(Pool& p, Clock::time_point at) {
  auto since = std::chrono::duration_cast<std::chrono::nanoseconds>((at + kTimerSlack).time_since_epoch())
                   .count();
  if (since <= 0) since = 1;  // a zero time would disarm the timer
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(since / 1000000000);
  when.it_value.tv_nsec = static_cast<long>(since % 1000000000);
  ::timerfd_settime(p.timer_fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

// Takes a connection out of the set's counts. Caller holds the mutex.
void remove_locked(Pool& p, Waiting& slot) {
  auto found = p.per_address.find(address_of(slot.peer));
  if (found != p.per_address.end() && --found->second <= 0) p.per_address.erase(found);
  --p.pending;
  slot.generation = 0;
  slot.state = Waiting::kFree;
  stats::connections_waiting(-1);
}

// Ends a connection whose request did not arrive in time; it has left the
// set's books already. Counted and logged before the close, so that the
// client never sees the close before the line.
void close_timed_out(Pool& p, int sock) {
  stats::request_refused(stats::Refusal::kRequestTimeout);
  GS_LOG(GS_ERROR, "Request not received within %d seconds (gsv_request_timeout); session ended\n",
         p.limits.request_timeout);
  ::close(sock);
}

bool start_thread();

// Serves a connection whose request is ready on this thread; the set keeps a
// waiter meanwhile.
void serve(Pool& p, int sock, const sockaddr_in& peer, int whole_size) {
  if (p.waiting.load() == 0 && !start_thread()) GS_LOG(GS_ERROR, "Thread create error\n");
  p.handlers.ready(sock, peer, whole_size);
}

// Puts a connection whose request is not complete into the set, or closes it
// when its address or the set is at its bound.
void join_set(Pool& p, int sock, const sockaddr_in& peer, int wanted) {
  const std::uint32_t address = address_of(peer);
  int address_waiting = 0;
  bool full = false;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    auto counted = p.per_address.find(address);
    address_waiting = counted == p.per_address.end() ? 0 : counted->second;
    const int cap = p.limits.max_pending_per_client;
    full = p.pending >= p.max_pending || static_cast<std::size_t>(sock) >= p.slots.size();
    if (!full && (cap == 0 || address_waiting < cap)) {
      Waiting& slot = p.slots[static_cast<std::size_t>(sock)];
      slot.generation = p.next_generation++;
      if (p.next_generation == 0) p.next_generation = 1;
      slot.state = Waiting::kArmed;
      slot.peer = peer;
      slot.low_mark = wanted > 1;
      // Woken only once the bytes that make the request whole are there.
      if (slot.low_mark) set_receive_low_mark(sock, wanted);
      ++p.per_address[address];
      ++p.pending;
      stats::connections_waiting(1);
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      event.data.u64 = (static_cast<std::uint64_t>(slot.generation) << 32) |
                       static_cast<std::uint32_t>(sock);
      if (::epoll_ctl(p.epoll_fd, EPOLL_CTL_ADD, sock, &event) == 0) {
        if (p.limits.request_timeout > 0) {
          slot.deadline = Clock::now() + std::chrono::seconds(p.limits.request_timeout);
          if (p.deadlines.empty()) set_timer_locked(p, slot.deadline);
          p.deadlines.push_back(Deadline{sock, slot.generation, slot.deadline});
        }
        return;
      }
      // Not in the set after all (no memory for the registration).
      remove_locked(p, slot);
      full = true;
    }
  }
  ::close(sock);
  const std::string client = dotted_address(address);
  if (full) {
    stats::request_refused(stats::Refusal::kPendingFull);
    log_rate_limited(p.last_full_line,
                     "Client %s port %d refused: %d connections wait for their request, the most "
                     "kept (%llu refused)\n",
                     client.c_str(), ntohs(peer.sin_port), p.max_pending,
                     static_cast<unsigned long long>(p.full_refusals.fetch_add(1) + 1));
  } else {
    stats::request_refused(stats::Refusal::kPendingCap);
    log_rate_limited(p.last_cap_line,
                     "Client %s port %d refused: %d connections of this address wait for their "
                     "request (gsv_max_pending_per_client) (%llu refused)\n",
                     client.c_str(), ntohs(peer.sin_port), address_waiting,
                     static_cast<unsigned long long>(p.cap_refusals.fetch_add(1) + 1));
  }
}

// The listening socket is readable: take one connection, let the next
// thread take the one after, then serve this one or let it wait.
void on_listen(Pool& p) {
  sockaddr_in peer{};
  socklen_t peer_size = sizeof peer;
  int sock = ::accept4(p.listen_sock, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
  const int error = sock < 0 ? errno : 0;
  if (sock < 0) {
    // EINVAL: the socket was shut down (stop_session_threads).
    if (error == EINVAL && p.stopped.load()) return;
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED) {
      // Reported (and paused on) before the socket is armed again, so that a
      // lasting failure such as no free descriptor does not spin.
      p.handlers.accepted(sock, peer, error);
    }
    rearm(p, p.listen_sock, kListenEvent, EPOLLIN);
    return;
  }
  rearm(p, p.listen_sock, kListenEvent, EPOLLIN);
  if (peer_size > sizeof peer) peer.sin_family = AF_UNSPEC;
  // One decision about the normal lines from the accept to the end of the
  // session when the request is served here.
  SessionLogLevel log_level;
  if (!p.handlers.accepted(sock, peer, 0)) return;
  int whole_size = 0;
  int wanted = 0;
  // A client usually sends its request right after it connects: then it is
  // served here and now. A quiet server often accepts before the request is
  // in, so the accepting thread gives it a moment before it hands the
  // connection to the set; not while many connections wait, which is a flood
  // of silent ones to be accepted at full speed.
  RequestArrival arrival = peek_request(sock, &whole_size, &wanted);
  if (arrival == RequestArrival::kPartial && p.pending.load() < kGraceWhileWaiting) {
    pollfd entry{sock, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, kFirstBytesGraceMs) > 0) {
      arrival = peek_request(sock, &whole_size, &wanted);
      if ((entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) arrival = RequestArrival::kReady;
    }
  }
  if (arrival == RequestArrival::kReady) {
    serve(p, sock, peer, whole_size);
  } else {
    join_set(p, sock, peer, wanted);
  }
}

// A waiting connection is readable (or closed): serve it once its request
// is whole or the client has stopped sending (the session then reports the
// request cut short), else let it wait on, within its deadline.
void on_connection(Pool& p, std::uint64_t data, std::uint32_t events) {
  const int sock = static_cast<int>(data & 0xFFFFFFFFu);
  const auto generation = static_cast<std::uint32_t>(data >> 32);
  sockaddr_in peer{};
  bool low_mark = false;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    if (static_cast<std::size_t>(sock) >= p.slots.size()) return;
    Waiting& slot = p.slots[static_cast<std::size_t>(sock)];
    // An event for a connection that has timed out since is dropped.
    if (slot.generation != generation || slot.state != Waiting::kArmed) return;
    slot.state = Waiting::kBusy;
    peer = slot.peer;
    low_mark = slot.low_mark;
  }
  int whole_size = 0;
  int wanted = 0;
  RequestArrival arrival = peek_request(sock, &whole_size, &wanted);
  if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) arrival = RequestArrival::kReady;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    Waiting& slot = p.slots[static_cast<std::size_t>(sock)];
    if (arrival == RequestArrival::kPartial) {
      if (p.limits.request_timeout == 0 || Clock::now() < slot.deadline) {
        if (wanted > 1) {
          set_receive_low_mark(sock, wanted);
          slot.low_mark = true;
        }
        slot.state = Waiting::kArmed;
        rearm(p, sock, data, EPOLLIN | EPOLLRDHUP);
        return;
      }
    }
    remove_locked(p, slot);
  }
  if (arrival == RequestArrival::kPartial) {
    close_timed_out(p, sock);
    return;
  }
  if (low_mark) set_receive_low_mark(sock, 1);
  serve(p, sock, peer, whole_size);
}

// The timer ran out: close every connection whose deadline has passed.
void on_timer(Pool& p) {
  std::uint64_t expirations = 0;
  while (::read(p.timer_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
  std::vector<int> timed_out;
  {
    std::lock_guard<std::mutex> hold(p.mutex);
    const Clock::time_point now = Clock::now();
    while (!p.deadlines.empty() && p.deadlines.front().at <= now) {
      const Deadline due = p.deadlines.front();
      p.deadlines.pop_front();
      Waiting& slot = p.slots[static_cast<std::size_t>(due.sock)];
      // Gone already, or in a thread's hands (that thread sees the deadline).
      if (slot.generation != due.generation || slot.state != Waiting::kArmed) continue;
      // Out of the set's books: no thread touches the descriptor again, and
      // its number is not reused before the close below.
      remove_locked(p, slot);
      timed_out.push_back(due.sock);
    }
    if (!p.deadlines.empty()) set_timer_locked(p, p.deadlines.front().at);
    rearm(p, p.timer_fd, kTimerEvent, EPOLLIN);
  }
  for (int sock : timed_out) close_timed_out(p, sock);
}

// Closes the listening socket once stopped and no thread may still use it.
void close_when_unused(Pool& p) {
  if (p.stopped.load() && p.threads.load() == 0 && !p.closed.exchange(true)) {
    ::close(p.listen_sock);
  }
}

// The life of one kept thread: wait on the set, handle what it reports.
void* session_thread(void*) {
  Pool& p = pool();
  while (!p.stopped.load()) {
    p.waiting.fetch_add(1);
    epoll_event event{};
    int ready = ::epoll_wait(p.epoll_fd, &event, 1, -1);
    p.waiting.fetch_sub(1);
    if (ready < 0 && errno != EINTR) {
      GS_LOG(GS_ERROR, "Select Error (%d:%d:%d)\n", ready, errno, errno);
      break;
    }
    if (ready <= 0) continue;
    const std::uint64_t data = event.data.u64;
    if (data == kStopEvent) break;  // stays readable: wakes every thread
    if (data == kListenEvent) {
      on_listen(p);
    } else if (data == kTimerEvent) {
      on_timer(p);
    } else {
      on_connection(p, data, event.events);
    }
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

bool add_to_set(Pool& p, int fd, std::uint64_t data, std::uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = data;
  return ::epoll_ctl(p.epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

bool start_session_threads(int listen_sock, const ClientPortHandlers& handlers,
                           const WaitLimits& limits) {
  Pool& p = pool();
  p.handlers = handlers;
  p.limits = limits;
  p.listen_sock = listen_sock;
  rlimit files{};
  rlim_t descriptors = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024;
  descriptors = std::min(descriptors, kMostSlots);
  p.slots.resize(static_cast<std::size_t>(descriptors));
  p.max_pending = std::max(kLeastWaiting, static_cast<int>(descriptors) - kDescriptorReserve);
  ::fcntl(listen_sock, F_SETFL, ::fcntl(listen_sock, F_GETFL) | O_NONBLOCK);
  p.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  p.timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  p.stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (p.epoll_fd < 0 || p.timer_fd < 0 || p.stop_fd < 0 ||
      !add_to_set(p, listen_sock, kListenEvent, EPOLLIN | EPOLLONESHOT) ||
      !add_to_set(p, p.timer_fd, kTimerEvent, EPOLLIN | EPOLLONESHOT) ||
      !add_to_set(p, p.stop_fd, kStopEvent, EPOLLIN)) {
    return false;
  }
  return start_thread();
}

void stop_session_threads() {
  Pool& p = pool();
  p.stopped.store(true);
  std::uint64_t one = 1;
  (void)!::write(p.stop_fd, &one, sizeof one);
  ::shutdown(p.listen_sock, SHUT_RDWR);
  close_when_unused(p);
}

}  // namespace gatesrv
