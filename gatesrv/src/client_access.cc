// Client port access rules and session time limits: reading and checking the
// settings, the allow-list check with its rate-limited refusal line, the wait
// for a whole request, and reply sends that give up on a client that stopped
// reading.
#include "client_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "baseutil.h"
#include "framing/four_byte_frame.h"
#include "gatesrv_log.h"
#include "platform/config_store.h"
#include "request_processing.h"
#include "tcplink.h"

namespace gatesrv {
namespace {

ClientAccess g_access;
std::atomic<std::uint64_t> g_refused{0};
std::atomic<std::int64_t> g_last_refusal_line{-1};  // steady-clock second of the last line

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// A dotted IPv4 address (exactly four decimal parts) in host byte order.
bool parse_address(const std::string& text, std::uint32_t* address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

bool parse_network(const std::string& entry, ClientNetwork* network) {
  std::size_t slash = entry.find('/');
  int prefix = 32;
  if (slash != std::string::npos) {
    std::string bits = entry.substr(slash + 1);
    if (bits.empty() || bits.size() > 2 ||
        bits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    prefix = std::stoi(bits);
    if (prefix > 32) return false;
  }
  std::uint32_t address = 0;
  if (!parse_address(entry.substr(0, slash), &address)) return false;
  network->mask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
  network->address = address & network->mask;
  return true;
}

// The value of a setting with blanks trimmed; empty when absent. Read
// without the "not found" line: these settings are optional.
std::string setting(const char* name) {
  char value[512];
  if (platform::config_read(name, value, sizeof value) != platform::ConfigReadResult::kOk) {
    return "";
  }
  return trimmed(value);
}

int timeout_setting(const char* name) {
  std::string text = setting(name);
  if (text.empty()) return kDefaultClientTimeout;
  if (text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos) {
    long seconds = std::stol(text);
    if (seconds <= kMaxClientTimeout) return static_cast<int>(seconds);
  }
  GS_LOG(GS_ERROR, "%s value (%s) is not a number of seconds from 0 to %d; using %d\n", name,
         text.c_str(), kMaxClientTimeout, kDefaultClientTimeout);
  return kDefaultClientTimeout;
}

std::string dotted(std::uint32_t address) {
  in_addr out{};
  out.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &out, text, sizeof text);
  return text;
}

// Logs a refusal unless a line went out in this same second.
void log_refusal(const sockaddr_in& peer, std::uint64_t count) {
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  std::int64_t last = g_last_refusal_line.load();
  if (last == now || !g_last_refusal_line.compare_exchange_strong(last, now)) return;
  GS_LOG(GS_ERROR, "Client %s port %d refused: not in gsv_allow_clients (%llu refused)\n",
         dotted(ntohl(peer.sin_addr.s_addr)).c_str(), ntohs(peer.sin_port),
         static_cast<unsigned long long>(count));
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void set_receive_low_mark(int sock, int bytes) {
  ::setsockopt(sock, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

// Waits until `wanted` bytes are readable, the peer closed, or the deadline
// passed (false). SO_RCVLOWAT makes poll report the socket readable only
// once that many bytes are queued (or at the end of the stream).
bool wait_readable(int sock, int wanted, std::chrono::steady_clock::time_point deadline) {
  set_receive_low_mark(sock, wanted);
  for (;;) {
    pollfd entry{sock, POLLIN | POLLRDHUP, 0};
    int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready != 0;
  }
}

}  // namespace

std::vector<ClientNetwork> parse_allow_list(const std::string& text,
                                            std::vector<std::string>* bad) {
  std::vector<ClientNetwork> networks;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = trimmed(text.substr(start, comma - start));
    ClientNetwork network;
    if (entry.empty()) {
      // Nothing between two commas, or a trailing comma.
    } else if (parse_network(entry, &network)) {
      networks.push_back(network);
    } else if (bad != nullptr) {
      bad->push_back(entry);
    }
    start = comma + 1;
  }
  return networks;
}

bool network_admits(const std::vector<ClientNetwork>& networks, std::uint32_t peer) {
  for (const ClientNetwork& network : networks) {
    if ((peer & network.mask) == network.address) return true;
  }
  return false;
}

const ClientAccess& load_client_access() {
  ClientAccess access;
  std::string bind = setting("gsv_bind_address");
  if (!bind.empty() && !parse_address(bind, &access.bind_address)) {
    GS_LOG(GS_ERROR, "gsv_bind_address value (%s) is not an IPv4 address; listening on %s only\n",
           bind.c_str(), "127.0.0.1");
    access.bind_address = INADDR_LOOPBACK;
  }
  std::string allow = setting("gsv_allow_clients");
  access.restricted = !allow.empty();
  std::vector<std::string> bad;
  access.allowed = parse_allow_list(allow, &bad);
  for (const std::string& entry : bad) {
    GS_LOG(GS_ERROR, "gsv_allow_clients entry (%s) is not an IPv4 network; it admits nobody\n",
           entry.c_str());
  }
  access.request_timeout = timeout_setting("gsv_request_timeout");
  access.reply_timeout = timeout_setting("gsv_reply_timeout");
  g_access = access;
  return g_access;
}

const ClientAccess& client_access() { return g_access; }

bool admit_client(int sock) {
  if (!g_access.restricted) return true;
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  bool known = ::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
               peer.sin_family == AF_INET;
  if (known && network_admits(g_access.allowed, ntohl(peer.sin_addr.s_addr))) return true;
  ::close(sock);
  log_refusal(peer, g_refused.fetch_add(1) + 1);
  return false;
}

std::uint64_t refused_clients() { return g_refused.load(); }

namespace {

// How much of a request the queued bytes `peeked` (n of them) hold.
enum class Arrival { kPartial, kReady };

// kReady when the queued bytes are a whole request, or something the request
// handling reports in its own words (an error, the end of the stream before
// the header, a length it refuses); *wanted then or else says how many bytes
// make the request whole.
Arrival request_arrival(const unsigned char* peeked, ssize_t n, int* wanted) {
  if (n <= 0) return Arrival::kReady;
  if (n < framing::kFourByteHeaderSize) return Arrival::kPartial;
  std::int32_t length = framing::get_four_byte_header(peeked);
  if (length < 0 || length > kRequestMax) return Arrival::kReady;
  *wanted = framing::kFourByteHeaderSize + length;
  return n >= *wanted ? Arrival::kReady : Arrival::kPartial;
}

}  // namespace

void prepare_client_port(int listen_sock) {
  // An accepted socket starts with the listening socket's send limit, so
  // the sessions need no call of their own for it.
  if (g_access.reply_timeout > 0) {
    timeval limit{g_access.reply_timeout, 0};
    ::setsockopt(listen_sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
}

bool await_request(int sock, int* whole_size) {
  *whole_size = 0;
  if (g_access.request_timeout == 0) return true;
  unsigned char peeked[framing::kFourByteHeaderSize + kRequestMax];
  int wanted = framing::kFourByteHeaderSize;
  // A client usually sends its request with the connection: when it is
  // already queued whole, no wait needs to be set up.
  ssize_t queued = ::recv(sock, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
  if (queued > 0 && request_arrival(peeked, queued, &wanted) == Arrival::kReady) {
    *whole_size = queued >= wanted ? wanted : 0;
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(g_access.request_timeout);
  for (;;) {
    if (!wait_readable(sock, wanted, deadline)) break;
    ssize_t n = ::recv(sock, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    pollfd closed{sock, POLLRDHUP, 0};
    if (request_arrival(peeked, n, &wanted) == Arrival::kReady ||
        (::poll(&closed, 1, 0) > 0 && closed.revents != 0)) {
      set_receive_low_mark(sock, 1);
      *whole_size = n >= wanted ? wanted : 0;
      return true;
    }
  }
  GS_LOG(GS_ERROR, "Request not received within %d seconds (gsv_request_timeout); session ended\n",
         g_access.request_timeout);
  return false;
}

ReplySend send_reply(int sock, std::string_view text) {
  return send_reply_bytes(sock, framing::four_byte_frame(text));
}

ReplySend send_reply_bytes(int sock, std::string_view bytes) {
  if (sub_send(sock, bytes.data(), static_cast<int>(bytes.size())) == 0) return ReplySend::kSent;
  if (g_access.reply_timeout > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    GS_LOG(GS_ERROR,
           "Reply not accepted by the client within %d seconds (gsv_reply_timeout); session "
           "ended\n",
           g_access.reply_timeout);
    return ReplySend::kStalled;
  }
  return ReplySend::kFailed;
}

}  // namespace gatesrv
