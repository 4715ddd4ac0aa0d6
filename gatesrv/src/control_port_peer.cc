// Finding the owner of a local peer's TCP socket. Each line of
// /proc/net/tcp lists a socket as "sl local rem st queues tr retrnsmt uid
// ...", addresses as the raw 32-bit address word and the port, both in hex.
// The peer's socket is the one whose local end is our remote end and whose
// remote end is our local end.
#include "control_port_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gatesrv {
namespace {

constexpr int kTableReads = 5;

struct Endpoint {
  std::uint32_t address;  // as stored in sin_addr.s_addr
  unsigned port;          // host order
};

// Parses "AAAAAAAA:PPPP" (tcp) or the 32-hex-digit IPv6 form with the port
// (tcp6; only IPv4-mapped addresses match). False for anything else.
bool parse_endpoint(const char* text, bool ipv6, Endpoint* out) {
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return false;
  std::size_t digits = static_cast<std::size_t>(colon - text);
  char word[9] = {};
  if (!ipv6) {
    if (digits != 8) return false;
    std::memcpy(word, text, 8);
  } else {
    // ::ffff:a.b.c.d is listed as four words 0, 0, FFFF0000, address.
    if (digits != 32 || std::strncmp(text, "0000000000000000FFFF0000", 24) != 0) return false;
    std::memcpy(word, text + 24, 8);
  }
  char* end = nullptr;
  out->address = static_cast<std::uint32_t>(std::strtoul(word, &end, 16));
  if (end != word + 8) return false;
  out->port = static_cast<unsigned>(std::strtoul(colon + 1, &end, 16));
  return end != colon + 1;
}

bool same(const Endpoint& a, const Endpoint& b) {
  return a.address == b.address && a.port == b.port;
}

bool find_in_table(const char* path, bool ipv6, const Endpoint& peer, const Endpoint& self,
                   uid_t* owner) {
  std::FILE* table = std::fopen(path, "re");
  if (table == nullptr) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, table) != nullptr) {
    char local[64], remote[64];
    unsigned long uid = 0;
    if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %lu", local, remote, &uid) != 3) {
      continue;
    }
    Endpoint l{}, r{};
    if (!parse_endpoint(local, ipv6, &l) || !parse_endpoint(remote, ipv6, &r)) continue;
    if (same(l, peer) && same(r, self)) {
      *owner = static_cast<uid_t>(uid);
      found = true;
    }
  }
  std::fclose(table);
  return found;
}

}  // namespace

bool control_peer_owner(int sock, uid_t* owner) {
  sockaddr_in peer_address{}, self_address{};
  socklen_t size = sizeof peer_address;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer_address), &size) != 0 ||
      peer_address.sin_family != AF_INET) {
    return false;
  }
  size = sizeof self_address;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&self_address), &size) != 0) return false;
  Endpoint peer{peer_address.sin_addr.s_addr, ntohs(peer_address.sin_port)};
  Endpoint self{self_address.sin_addr.s_addr, ntohs(self_address.sin_port)};
  // The kernel lists the table in pieces, not as one snapshot: while other
  // sockets open and close, a read can step over the peer's line. The peer
  // still holds its connection, so a miss is read again a few times.
  for (int read = 0; read < kTableReads; ++read) {
    if (find_in_table("/proc/net/tcp", false, peer, self, owner) ||
        find_in_table("/proc/net/tcp6", true, peer, self, owner)) {
      return true;
    }
  }
  return false;
}

bool may_stop_server(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

}  // namespace gatesrv
