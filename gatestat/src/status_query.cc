// The STATUS exchange on the control port and the parsing of its reply.
#include "status_query.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framing/five_digit_frame.h"

namespace gatestat {
namespace {

using Clock = std::chrono::steady_clock;

// Fetches the status text over TCP and turns it into figures. query_status() fixes one deadline
// and passes it to connecting, sending and reading; each of them waits through wait_ready(), so
// time spent in an early step is missing in the later ones. The socket stays non-blocking
// throughout, which leaves poll as the place where these steps wait. parse_status() and the lookup
// functions work on memory only.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Never negative, because poll takes a negative time-out as "wait for ever".
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for `events` on sock until the deadline. False on time-out or error.
bool wait_ready(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{sock, events, 0};
    int ready = ::poll(&entry, 1, ms_left(deadline));
    // The next turn computes the time left afresh, so repeated signals cannot stretch the wait.
    if (ready < 0 && errno == EINTR) continue;
    // poll also reports an error or a hang-up as ready; the socket call that follows then finds
    // the actual reason.
    return ready > 0;
  }
}

// Connects without blocking past the deadline. Returns the socket or -1.
int connect_until(const std::string& host, int port, Clock::time_point deadline,
                  std::string* error) {
  addrinfo hints{};
  // Must agree with the AF_INET socket created below. Only the first address found is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    *error = "unknown host " + host;
    return -1;
  }
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int rc = sock < 0 ? -1 : ::connect(sock, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (sock < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  // EINPROGRESS is the normal answer of a non-blocking connect and means the outcome comes later.
  if (rc != 0 && errno != EINPROGRESS) {
    *error = std::strerror(errno);
    ::close(sock);
    return -1;
  }
  if (rc != 0) {
    // A socket turns writable when the connect fails as well, so SO_ERROR has to tell success
    // from, say, a refused connection.
    int failure = 0;
    socklen_t size = sizeof failure;
    if (!wait_ready(sock, POLLOUT, deadline)) {
      *error = "no connection within the time limit";
      ::close(sock);
      return -1;
    }
    ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure != 0) {
      *error = std::strerror(failure);
      ::close(sock);
      return -1;
    }
  }
  // The caller owns the socket and closes it.
  return sock;
}

// Reads exactly n bytes before the deadline.
bool read_exact(int sock, char* out, std::size_t n, Clock::time_point deadline,
                std::string* error) {
  std::size_t got = 0;
  while (got < n) {
    if (!wait_ready(sock, POLLIN, deadline)) {
      *error = "no reply within the time limit";
      return false;
    }
    // Asks only for the missing bytes, so nothing beyond n is consumed.
    ssize_t r = ::recv(sock, out + got, n - got, 0);
    // Even after poll reported data, recv may find none; waiting again is still bound by the
    // deadline.
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      *error = r == 0 ? "connection closed before the reply" : std::strerror(errno);
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool valid_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

bool query_status(const std::string& host, int port, std::chrono::milliseconds limit,
                  std::string* text, std::string* error) {
  const Clock::time_point deadline = Clock::now() + limit;
  int sock = connect_until(host, port, deadline, error);
  if (sock < 0) return false;
  const std::string request = framing::five_digit_frame("STATUS");
  // The request must leave in a single send; a partial one counts as a failure. MSG_NOSIGNAL turns
  // a closed peer into an error instead of a SIGPIPE that would end the process.
  bool ok = wait_ready(sock, POLLOUT, deadline) &&
            ::send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size());
  if (!ok) *error = "the request could not be sent";
  // The extra zero byte keeps the header terminated as a string.
  char header[framing::kFiveDigitHeaderSize + 1] = {};
  ok = ok && read_exact(sock, header, framing::kFiveDigitHeaderSize, deadline, error);
  if (ok) {
    // The header gives the length of the body, which is read in place. After a failure *text may
    // be partly filled, so go by the result.
    text->assign(static_cast<std::size_t>(framing::get_five_digit_header(header)), '\0');
    ok = read_exact(sock, text->data(), text->size(), deadline, error);
  }
  ::close(sock);
  return ok;
}

bool parse_status(const std::string& text, std::vector<Figure>* figures) {
  // Filled separately and swapped in at the end, so a bad line leaves *figures as it was. An empty
  // text is valid and gives an empty list.
  std::vector<Figure> parsed;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line needs its line end too, so a text cut off within a line is refused.
    if (end == std::string::npos) return false;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    Figure figure;
    figure.value = line.substr(blank + 1);
    std::string key = line.substr(0, blank);
    // "request_latency_seconds_bucket:+Inf 3" gives that name, the label "+Inf" and the value "3".
    // Without a colon, substr takes the whole key as the name.
    std::size_t colon = key.find(':');
    figure.name = key.substr(0, colon);
    if (colon != std::string::npos) {
      figure.label = key.substr(colon + 1);
      if (figure.label.empty()) return false;
    }
    if (!valid_name(figure.name) || figure.value.empty() ||
        figure.value.find_first_of(" \t\r") != std::string::npos) {
      return false;
    }
    parsed.push_back(std::move(figure));
  }
  figures->swap(parsed);
  return true;
}

// The first match wins. The pointer leads into the vector and is valid only while that is
// unchanged.
const std::string* find_figure(const std::vector<Figure>& figures, const std::string& name,
                               const std::string& label) {
  for (const Figure& f : figures) {
    if (f.name == name && f.label == label) return &f.value;
  }
  return nullptr;
}

double figure_number(const std::vector<Figure>& figures, const std::string& name,
                     const std::string& label, double missing) {
  const std::string* value = find_figure(figures, name, label);
  if (value == nullptr) return missing;
  char* end = nullptr;
  double number = std::strtod(value->c_str(), &end);
  // Trailing text makes the value non-numeric, so "12ms" yields `missing` and not 12.
  return end != value->c_str() && *end == '\0' ? number : missing;
}

}  // namespace gatestat
