// Who may use the client port and how long a client may keep the bridge
// waiting: the settings gsv_bind_address (the address the port listens on),
// gsv_allow_clients (IPv4 networks in CIDR form separated by commas),
// gsv_request_timeout and gsv_reply_timeout (seconds; 0 waits without
// limit) and gsv_max_pending_per_client (connections of one address that may
// wait for their request at once; 0 for no cap). They are read once, when the
// client request server starts; absent or empty settings keep the open port,
// a request limit of 10 seconds, a reply limit of 60 seconds and a cap of 256.
// A bad value is reported with an error line and replaced by a safe choice
// (see load_client_access).
//
// Thread-safety: load_client_access runs on the client request server thread
// before any session starts; every other function may be called from any
// thread afterwards.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gatesrv {

inline constexpr int kDefaultRequestTimeout = 10;  // seconds; a request is at most 1028 bytes
inline constexpr int kDefaultReplyTimeout = 60;    // seconds
inline constexpr int kMaxClientTimeout = 2147483;  // seconds whose milliseconds fit an int
inline constexpr int kDefaultMaxPendingPerClient = 256;
inline constexpr int kMaxPendingPerClientLimit = 1000000;

// One IPv4 network; address and mask in host byte order.
struct ClientNetwork {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
};

struct ClientAccess {
  std::uint32_t bind_address = 0;  // host byte order; 0 is every address
  bool restricted = false;         // false: every peer is admitted
  std::vector<ClientNetwork> allowed;
  int request_timeout = kDefaultRequestTimeout;  // seconds, 0 unlimited
  int reply_timeout = kDefaultReplyTimeout;      // seconds, 0 unlimited
  int max_pending_per_client = kDefaultMaxPendingPerClient;  // 0: no cap
};

// Parses one allow-list text: entries "a.b.c.d/n" (n 0..32) or "a.b.c.d"
// (one address), separated by commas, blanks around an entry ignored, empty
// entries skipped. Entries that do not parse are left out and appended to
// *bad (when given). Returns the networks that parsed.
std::vector<ClientNetwork> parse_allow_list(const std::string& text,
                                            std::vector<std::string>* bad = nullptr);

// True when `peer` (host byte order) lies in one of the networks.
bool network_admits(const std::vector<ClientNetwork>& networks, std::uint32_t peer);

// Reads the five settings into the process's access rules and returns them.
// Bad values give an error line each and these choices: a bind address that
// is not an IPv4 address listens on 127.0.0.1 only; allow-list entries that
// do not parse admit nobody (the others still apply, so a list of nothing
// but bad entries admits no peer); a list that holds no network at all (such
// as ",") admits no peer, with its own error line; a time limit that is not a
// whole number from 0 to 2147483 keeps its default; a per-address cap that is
// not a whole number from 0 to 1000000 stays at 256.
const ClientAccess& load_client_access();

// The rules loaded last (defaults before the first load).
const ClientAccess& client_access();

// Checks the peer of a newly accepted connection (its address as accepted)
// against the allow-list. An admitted peer returns true. A refused one is
// closed at once, counted and logged with its address (at most one line a
// second; the line gives the count of refusals so far); returns false.
bool admit_client(int sock, const sockaddr_in& peer);

// Number of peers refused since the process started.
std::uint64_t refused_clients();

// Logs `format` as an error line unless one went out through the same
// `last_second` in this same second (steady clock); for refusals that a
// flood may repeat thousands of times a second.
void log_rate_limited(std::atomic<std::int64_t>& last_second, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The dotted text of an IPv4 address given in host byte order.
std::string dotted_address(std::uint32_t address);

// What the bytes queued on a new connection hold, read without taking them.
// kReady: the whole request (its four-byte header and the text it
// announces), or something the request handling reports in its own words (the
// end of the stream, a receive error, a length it refuses); *whole_size is
// then the number of request bytes known to be queued (the whole request, or
// the header alone when its length will be refused; 0 when nothing is known).
// kPartial: more bytes are due; *wanted is how many make the request whole.
enum class RequestArrival { kPartial, kReady };
RequestArrival peek_request(int sock, int* whole_size, int* wanted);

enum class ReplySend { kSent, kFailed, kStalled };

// The progress of one reply: when the client last took a byte of it. The
// reply limit counts from there across every send of the reply, so partial
// sends do not restart it. Starts at the reply's first send.
struct ReplyProgress {
  std::chrono::steady_clock::time_point last_taken{};
};

// Sends one reply frame (four-byte framing) on a session socket. kStalled,
// after an error line, when the client took no byte of the reply for
// gsv_reply_timeout: the session should stop sending and end. kFailed for
// any other send failure (the peer closed, for instance).
ReplySend send_reply(int sock, std::string_view text);

// Sends bytes that already hold whole reply frames, with the same results
// as send_reply; `progress` carries the reply's clock from send to send.
ReplySend send_reply_bytes(int sock, std::string_view bytes, ReplyProgress& progress);

}  // namespace gatesrv
