// Client port access rules and client time limits: reading and checking the
// settings, the allow-list check with its rate-limited refusal line, the look
// at what a new connection has sent of its request, and reply sends that give
// up on a client that stopped taking the reply.
#include "client_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>

#include "baseutil.h"
#include "framing/four_byte_frame.h"
#include "gatesrv_log.h"
#include "platform/config_store.h"
#include "request_processing.h"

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

// A whole number from 0 to `most` in a setting; `fallback` when absent, and
// after an error line (`what` names the unit) when it is anything else.
int number_setting(const char* name, int most, int fallback, const char* what) {
  std::string text = setting(name);
  if (text.empty()) return fallback;
  if (text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos) {
    long value = std::stol(text);
    if (value <= most) return static_cast<int>(value);
  }
  GS_LOG(GS_ERROR, "%s value (%s) is not a number of %s from 0 to %d; using %d\n", name,
         text.c_str(), what, most, fallback);
  return fallback;
}

int timeout_setting(const char* name, int fallback) {
  return number_setting(name, kMaxClientTimeout, fallback, "seconds");
}

std::int64_t steady_second() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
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
  if (access.restricted && access.allowed.empty() && bad.empty()) {
    // Only separators: no network that could be meant is left, so nobody is
    // admitted rather than everybody.
    GS_LOG(GS_ERROR, "gsv_allow_clients value (%s) holds no IPv4 network; no client is admitted\n",
           allow.c_str());
  }
  access.request_timeout = timeout_setting("gsv_request_timeout", kDefaultRequestTimeout);
  access.reply_timeout = timeout_setting("gsv_reply_timeout", kDefaultReplyTimeout);
  access.max_pending_per_client =
      number_setting("gsv_max_pending_per_client", kMaxPendingPerClientLimit,
                     kDefaultMaxPendingPerClient, "connections");
  g_access = access;
  return g_access;
}

const ClientAccess& client_access() { return g_access; }

bool admit_client(int sock, const sockaddr_in& peer) {
  if (!g_access.restricted) return true;
  bool known = peer.sin_family == AF_INET;
  if (known && network_admits(g_access.allowed, ntohl(peer.sin_addr.s_addr))) return true;
  ::close(sock);
  const std::uint64_t count = g_refused.fetch_add(1) + 1;
  log_rate_limited(g_last_refusal_line,
                   "Client %s port %d refused: not in gsv_allow_clients (%llu refused)\n",
                   dotted_address(ntohl(peer.sin_addr.s_addr)).c_str(), ntohs(peer.sin_port),
                   static_cast<unsigned long long>(count));
  return false;
}

std::uint64_t refused_clients() { return g_refused.load(); }

void log_rate_limited(std::atomic<std::int64_t>& last_second, const char* format, ...) {
  const std::int64_t now = steady_second();
  std::int64_t last = last_second.load();
  if (last == now || !last_second.compare_exchange_strong(last, now)) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  GS_LOG(GS_ERROR, "%s", line);
}

std::string dotted_address(std::uint32_t address) {
  in_addr out{};
  out.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &out, text, sizeof text);
  return text;
}

namespace {

// How much of a request the queued bytes `peeked` (n of them) hold; *wanted
// says how many bytes make the request whole once the header is known.
RequestArrival request_arrival(const unsigned char* peeked, ssize_t n, int* wanted) {
  if (n <= 0) return RequestArrival::kReady;
  if (n < framing::kFourByteHeaderSize) return RequestArrival::kPartial;
  std::int32_t length = framing::get_four_byte_header(peeked);
  if (length < 0 || length > kRequestMax) return RequestArrival::kReady;
  *wanted = framing::kFourByteHeaderSize + length;
  return n >= *wanted ? RequestArrival::kReady : RequestArrival::kPartial;
}

}  // namespace

RequestArrival peek_request(int sock, int* whole_size, int* wanted) {
  unsigned char peeked[framing::kFourByteHeaderSize + kRequestMax];
  *whole_size = 0;
  *wanted = framing::kFourByteHeaderSize;
  ssize_t n;
  do {
    n = ::recv(sock, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Nothing queued yet is no end of the stream.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RequestArrival::kPartial;
  if (request_arrival(peeked, n, wanted) == RequestArrival::kPartial) {
    return RequestArrival::kPartial;
  }
  *whole_size = n >= *wanted ? *wanted : 0;
  return RequestArrival::kReady;
}

ReplySend send_reply(int sock, std::string_view text) {
  ReplyProgress progress;
  return send_reply_bytes(sock, framing::four_byte_frame(text), progress);
}

ReplySend send_reply_bytes(int sock, std::string_view bytes, ReplyProgress& progress) {
  using Clock = std::chrono::steady_clock;
  const int limit = g_access.reply_timeout;
  if (limit > 0 && progress.last_taken == Clock::time_point{}) progress.last_taken = Clock::now();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Sends never block: a full socket buffer is waited on below, for what
    // is left of the limit since the client last took a byte.
    ssize_t n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (limit > 0) progress.last_taken = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return ReplySend::kFailed;
    int wait_ms = limit > 0 ? remaining_ms(progress.last_taken + std::chrono::seconds(limit)) : -1;
    pollfd entry{sock, POLLOUT, 0};
    int ready = wait_ms == 0 ? 0 : ::poll(&entry, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return ReplySend::kFailed;
    if (ready == 0) {
      GS_LOG(GS_ERROR,
             "Reply not accepted by the client within %d seconds (gsv_reply_timeout); session "
             "ended\n",
             limit);
      return ReplySend::kStalled;
    }
  }
  return ReplySend::kSent;
}

}  // namespace gatesrv
