// Control port: serves up to kMaxPeers connections at once from one thread,
// each reading one five-digit frame within kPeerDeadline. "STATUS" gets the
// status figures, "QUIT_PROC" from the server's own user or root gets
// "00002OK" and winds the server down, anything else "00002NG". A peer that
// closes early or stays silent is dropped and the port keeps listening, so no
// peer can stop the server or hold up another peer's request. Every pending
// connection is taken at once and read as soon as it is taken; when the
// table is full, a peer that has sent nothing gives way (the one silent the
// longest), so a flood of silent connections cannot push out a request that
// is arriving.
#include "control_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "control_port_peer.h"
#include "datasource_definition.h"
#include "framing/five_digit_frame.h"
#include "gatesrv_log.h"
#include "listen_socket.h"
#include "log_text.h"
#include "server_state.h"
#include "settings.h"
#include "stats.h"
#include "status_report.h"
#include "tcplink.h"

namespace gatesrv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kControlTextMax = 1024;
constexpr int kMaxPeers = 1024;
// Connections taken per wake-up, so that a flood cannot hold the loop.
constexpr int kAcceptBatch = 64;
constexpr auto kPeerDeadline = std::chrono::seconds(5);
constexpr auto kSendLimit = std::chrono::seconds(2);
constexpr int kPollMs = 1000;

// One control connection whose frame is still arriving.
struct Peer {
  int sock = -1;
  Clock::time_point deadline;
  char header[framing::kFiveDigitHeaderSize + 1] = {};
  int header_got = 0;
  int length = 0;     // announced text length (known once the header is in)
  int text_got = 0;   // text bytes received, stored or dropped
  char text[kControlTextMax + 1] = {};
};

enum class Outcome { kPending, kDone, kQuit };

void close_peer(Peer& peer) {
  ::close(peer.sock);
  peer.sock = -1;
}

// Sends a reply on a connection read without blocking: the send may block
// for at most kSendLimit, so a peer that does not read cannot hold the port.
void send_control_reply(int sock, const std::string& frame) {
  int flags = ::fcntl(sock, F_GETFL);
  if (flags >= 0) ::fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{static_cast<time_t>(kSendLimit.count()), 0};
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sub_send(sock, frame.data(), static_cast<int>(frame.size()));
}

// Answers a complete frame. Returns kQuit for an accepted QUIT_PROC.
Outcome answer(Peer& peer) {
  const bool fits = peer.length <= kControlTextMax;
  if (fits && peer.length == 6 && std::memcmp(peer.text, "STATUS", 6) == 0) {
    // Status requests are polled often: they write no log line.
    send_control_reply(peer.sock, framing::five_digit_frame(status_text()));
    return Outcome::kDone;
  }
  GS_LOG(GS_NORMAL, "Normal Connection accepted (%d:%d)\n", peer.sock, 0);
  // The peer's bytes are quoted with their control characters escaped, so
  // that they cannot end the line and forge another.
  GS_LOG(GS_NORMAL, "header received from procmon : %s\n",
         baseutil::log_text(peer.header).c_str());
  GS_LOG(GS_NORMAL, "data received from procmon : %s\n", baseutil::log_text(peer.text).c_str());
  if (fits && std::strncmp(peer.text, "QUIT_PROC", 9) == 0) {
    uid_t owner = 0;
    if (!control_peer_owner(peer.sock, &owner)) {
      GS_LOG(GS_ERROR, "QUIT_PROC refused: the owner of the peer's socket is unknown\n");
    } else if (!may_stop_server(owner)) {
      GS_LOG(GS_ERROR, "QUIT_PROC refused: the peer's socket belongs to user %d\n",
             static_cast<int>(owner));
    } else {
      GS_LOG(GS_NORMAL, "detected system quit request\n");
      send_control_reply(peer.sock, "00002OK");
      return Outcome::kQuit;
    }
  } else if (!fits) {
    GS_LOG(GS_ERROR, "control data longer than %d bytes refused\n", kControlTextMax);
  }
  send_control_reply(peer.sock, "00002NG");
  return Outcome::kDone;
}

// Reads what has arrived for the peer. kPending while the frame is not
// complete; a peer that closed or failed is logged and closed (kDone).
Outcome read_peer(Peer& peer) {
  for (;;) {
    char discard[1024];
    char* into;
    int want;
    if (peer.header_got < framing::kFiveDigitHeaderSize) {
      into = peer.header + peer.header_got;
      want = framing::kFiveDigitHeaderSize - peer.header_got;
    } else if (peer.text_got < peer.length) {
      // At most kControlTextMax bytes are stored; a longer text is read on
      // and dropped.
      int left = peer.length - peer.text_got;
      if (peer.text_got < kControlTextMax) {
        into = peer.text + peer.text_got;
        want = std::min(left, kControlTextMax - peer.text_got);
      } else {
        into = discard;
        want = std::min(left, static_cast<int>(sizeof discard));
      }
    } else {
      return answer(peer);
    }
    ssize_t got = ::recv(peer.sock, into, static_cast<std::size_t>(want), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::kPending;
    if (got <= 0) {
      GS_LOG(GS_ERROR, "command data receive error\n");
      return Outcome::kDone;
    }
    if (peer.header_got < framing::kFiveDigitHeaderSize) {
      peer.header_got += static_cast<int>(got);
      if (peer.header_got == framing::kFiveDigitHeaderSize) {
        peer.length = framing::get_five_digit_header(peer.header);
      }
    } else {
      peer.text_got += static_cast<int>(got);
    }
  }
}

bool silent(const Peer& peer) { return peer.header_got == 0; }

// Makes room for one more peer in a full table: drops the peer that has sent
// nothing for the longest time, or the oldest one when every peer has sent
// part of its frame.
void make_room(std::vector<Peer>& peers) {
  auto victim = std::find_if(peers.begin(), peers.end(), silent);
  if (victim == peers.end()) victim = peers.begin();
  GS_LOG(GS_ERROR, "control connection dropped: %d connections wait for their request\n",
         kMaxPeers);
  close_peer(*victim);
  peers.erase(victim);
}

// Takes the pending connections (at most kAcceptBatch) and reads each at
// once: a frame that came with its connection is answered without another
// wait. Returns true when one of them was an accepted QUIT_PROC (its reply
// is sent and its connection closed).
bool accept_pending(int listen_sock, std::vector<Peer>& peers) {
  bool quit = false;
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    int sock = ::accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      GS_LOG(GS_NORMAL, "Normal Connection accepted (%d:%d)\n", sock, errno);
      // A short pause keeps a persistent failure from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      break;
    }
    if (peers.size() >= static_cast<std::size_t>(kMaxPeers)) make_room(peers);
    peers.emplace_back();
    Peer& peer = peers.back();
    peer.sock = sock;
    peer.deadline = Clock::now() + kPeerDeadline;
    Outcome outcome = read_peer(peer);
    if (outcome == Outcome::kPending) continue;
    if (outcome == Outcome::kQuit) {
      sub_discsoc(peer.sock);
      quit = true;
    } else {
      ::close(peer.sock);
    }
    peers.pop_back();
  }
  return quit;
}

// Drops peers whose deadline passed; returns the time to the next deadline
// in milliseconds, at most kPollMs.
int expire_peers(std::vector<Peer>& peers) {
  Clock::time_point now = Clock::now();
  int wait_ms = kPollMs;
  for (Peer& peer : peers) {
    if (peer.deadline <= now) {
      GS_LOG(GS_ERROR, "control connection dropped: no complete request within %d seconds\n",
             static_cast<int>(kPeerDeadline.count()));
      close_peer(peer);
      continue;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count();
    wait_ms = std::min<int>(wait_ms, static_cast<int>(left));
  }
  std::erase_if(peers, [](const Peer& peer) { return peer.sock < 0; });
  return wait_ms;
}

// After an accepted QUIT_PROC: answers every request that has already
// arrived whole (on connections accepted or still pending), so that a status
// request sent together with the terminate request gets its reply too.
// Takes only what is there; nothing is waited for.
void answer_arrived(int listen_sock, std::vector<Peer>& peers) {
  for (int round = 0; round <= kMaxPeers / kAcceptBatch; ++round) {
    pollfd pending{listen_sock, POLLIN, 0};
    if (::poll(&pending, 1, 0) <= 0) break;
    accept_pending(listen_sock, peers);
  }
  for (Peer& peer : peers) {
    Outcome outcome = read_peer(peer);
    if (outcome == Outcome::kQuit) {
      sub_discsoc(peer.sock);
      peer.sock = -1;
    } else if (outcome == Outcome::kDone) {
      close_peer(peer);
    }
  }
  std::erase_if(peers, [](const Peer& peer) { return peer.sock < 0; });
}

// The connection wait loop. Returns after an accepted QUIT_PROC, the KILL
// flag or a wait error.
void serve(int listen_sock) {
  // The lists keep their room for the life of the loop: a wake-up allocates
  // nothing.
  std::vector<Peer> peers;
  peers.reserve(kMaxPeers);
  std::vector<pollfd> entries;
  entries.reserve(kMaxPeers + 1);
  for (;;) {
    if (state().kill.load() != 0) {
      GS_LOG(GS_NORMAL, "Internal process server detected terminate request\n");
      break;
    }
    int wait_ms = expire_peers(peers);
    entries.assign(1, pollfd{listen_sock, POLLIN, 0});
    for (const Peer& peer : peers) entries.push_back(pollfd{peer.sock, POLLIN, 0});
    int ready = ::poll(entries.data(), entries.size(), wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      GS_LOG(GS_ERROR, "Select Error (%d:%d:%d)\n", ready, errno, errno);
      break;
    }
    bool quit = false;
    // Peers first: their entries follow the listening socket in order, and
    // accepting changes the list. A peer left unread after a quit request is
    // read by answer_arrived.
    for (std::size_t i = 0; i < peers.size() && !quit; ++i) {
      Peer& peer = peers[i];
      if (entries[i + 1].revents == 0) continue;
      Outcome outcome = read_peer(peer);
      if (outcome == Outcome::kQuit) {
        // The reply is sent; the peer sees the close after it.
        sub_discsoc(peer.sock);
        peer.sock = -1;
        quit = true;
      } else if (outcome == Outcome::kDone) {
        close_peer(peer);
      }
    }
    std::erase_if(peers, [](const Peer& peer) { return peer.sock < 0; });
    if (!quit && (entries[0].revents & POLLIN) != 0) quit = accept_pending(listen_sock, peers);
    if (quit) {
      answer_arrived(listen_sock, peers);
      break;
    }
  }
  for (Peer& peer : peers) close_peer(peer);
}

}  // namespace

void internal_process_server() {
  GS_LOG(GS_NORMAL, "Internal process server main thread start\n");
  int port = 0;
  if (!read_setting_number("gsv_procserver", &port)) {
    end_worker(state().cmd);
    return;
  }
  int listen_sock = open_listen_socket(port, true);
  if (listen_sock < 0) {
    end_worker(state().cmd);
    return;
  }
  // Pending connections are taken until none is left: accept must not
  // block once the queue is empty.
  int flags = ::fcntl(listen_sock, F_GETFL);
  if (flags >= 0) ::fcntl(listen_sock, F_SETFL, flags | O_NONBLOCK);
  GS_LOG(GS_NORMAL, "Connection wait loop start (%d)\n", port);
  serve(listen_sock);
  end_worker(state().cmd);
  ::close(listen_sock);
  GS_LOG(GS_ERROR, "Internal process server main thread terminated\n");
}

}  // namespace gatesrv
