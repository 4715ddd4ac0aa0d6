// Who may use the client port and how long a client session may wait on its
// peer: the settings gsv_bind_address (the address the port listens on),
// gsv_allow_clients (IPv4 networks in CIDR form separated by commas),
// gsv_request_timeout and gsv_reply_timeout (seconds; 0 waits without
// limit). They are read once, when the client request server starts; absent
// or empty settings keep the open port and leave the time limits at 60
// seconds. A bad value is reported with an error line and replaced by a safe
// choice (see load_client_access).
//
// Thread-safety: load_client_access runs on the client request server thread
// before any session starts; every other function may be called from any
// thread afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gatesrv {

inline constexpr int kDefaultClientTimeout = 60;  // seconds
inline constexpr int kMaxClientTimeout = 2147483;  // seconds whose milliseconds fit an int

// One IPv4 network; address and mask in host byte order.
struct ClientNetwork {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
};

struct ClientAccess {
  std::uint32_t bind_address = 0;  // host byte order; 0 is every address
  bool restricted = false;         // false: every peer is admitted
  std::vector<ClientNetwork> allowed;
  int request_timeout = kDefaultClientTimeout;  // seconds, 0 unlimited
  int reply_timeout = kDefaultClientTimeout;    // seconds, 0 unlimited
};

// Parses one allow-list text: entries "a.b.c.d/n" (n 0..32) or "a.b.c.d"
// (one address), separated by commas, blanks around an entry ignored, empty
// entries skipped. Entries that do not parse are left out and appended to
// *bad (when given). Returns the networks that parsed.
std::vector<ClientNetwork> parse_allow_list(const std::string& text,
                                            std::vector<std::string>* bad = nullptr);

// True when `peer` (host byte order) lies in one of the networks.
bool network_admits(const std::vector<ClientNetwork>& networks, std::uint32_t peer);

// Reads the four settings into the process's access rules and returns them.
// Bad values give an error line each and these choices: a bind address that
// is not an IPv4 address listens on 127.0.0.1 only; allow-list entries that
// do not parse admit nobody (the others still apply, so a list of nothing
// but bad entries admits no peer); a time limit that is not a whole number
// from 0 to 2147483 stays at 60 seconds.
const ClientAccess& load_client_access();

// The rules loaded last (defaults before the first load).
const ClientAccess& client_access();

// Checks the peer of a newly accepted connection against the allow-list.
// An admitted peer returns true. A refused one is closed at once, counted and
// logged with its address (at most one line a second; the line gives the
// count of refusals so far); returns false.
bool admit_client(int sock);

// Number of peers refused since the process started.
std::uint64_t refused_clients();

// Sets on the client port's listening socket what every session socket
// takes over from it at accept: sends give up when the client accepts
// nothing for gsv_reply_timeout. Call once, after load_client_access().
void prepare_client_port(int listen_sock);

// Waits, up to gsv_request_timeout after the call, until the whole request
// (its four-byte header and the text it announces) has arrived on a session
// socket, or the peer closed or sent a length that will be refused; nothing
// is consumed. *whole_size is then the number of request bytes known to be
// queued: the whole request (header and text), or the header alone when its
// length will be refused; 0 when nothing is known. Returns false, after an
// error line, when the request limit passed first: the session ends without
// reply.
bool await_request(int sock, int* whole_size);

enum class ReplySend { kSent, kFailed, kStalled };

// Sends one reply frame (four-byte framing) on a session socket. kStalled,
// after an error line, when the client accepted nothing of it for
// gsv_reply_timeout: the session should stop sending and end. kFailed for
// any other send failure (the peer closed, for instance).
ReplySend send_reply(int sock, std::string_view text);

// Sends bytes that already hold whole reply frames, with the same results
// as send_reply.
ReplySend send_reply_bytes(int sock, std::string_view bytes);

}  // namespace gatesrv
