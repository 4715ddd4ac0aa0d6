// bridge_load: load driver for the bridge server's client port.
//
// Each of C client threads sends R requests (or keeps sending for T seconds),
// one TCP connection per request, the request text in one four-byte frame,
// and reads the reply frames until "OK;" or "NG". It prints the result line
// of load_report.h: requests per second, rows, latency percentiles and
// errors (connect or receive failures and "NG" replies).
//
// With --hold N it instead opens N connections, sends nothing, prints
// "HELD <n>" once they are connected and keeps them open until standard
// input ends (or --hold-seconds pass), so that a script can measure the
// server with N sessions waiting.
//
// Only loopback addresses are accepted: the driver is a benchmark tool.
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framing/four_byte_frame.h"
#include "load_report.h"

namespace {

using Clock = std::chrono::steady_clock;

// Longest reply frame the server sends: a row text of 8191 characters.
constexpr int kReplyMax = 8192;
// A request is abandoned when a reply frame takes longer than this; the
// server itself gives up on a connection lookup after about one minute.
constexpr int kReceiveTimeoutSeconds = 90;

struct Options {
  std::string host = "127.0.0.1";
  long port = 0;
  long clients = 1;
  long requests = 100;
  long seconds = 0;  // when set, run for this long instead of `requests`
  std::string request;
  std::string label = "bridge";
  long hold = 0;
  long hold_seconds = 300;
};

void usage() {
  std::fprintf(stderr,
               "usage: bridge_load -p PORT [-H HOST] [-c CLIENTS] [-n REQUESTS_PER_CLIENT | -T SECONDS]\n"
               "                   [-l LABEL] -q REQUEST_TEXT\n"
               "       bridge_load -p PORT [-H HOST] --hold N [--hold-seconds S]\n"
               "HOST must be a loopback address (default 127.0.0.1).\n");
}

bool parse_options(int argc, char** argv, Options* options) {
  static const option long_options[] = {
      {"host", required_argument, nullptr, 'H'},     {"port", required_argument, nullptr, 'p'},
      {"clients", required_argument, nullptr, 'c'},  {"requests", required_argument, nullptr, 'n'},
      {"request", required_argument, nullptr, 'q'},  {"label", required_argument, nullptr, 'l'},
      {"seconds", required_argument, nullptr, 'T'},
      {"hold", required_argument, nullptr, 'o'},     {"hold-seconds", required_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},           {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "H:p:c:n:T:q:l:h", long_options, nullptr)) != -1) {
    bool ok = true;
    switch (c) {
      case 'H': options->host = optarg; break;
      case 'p': ok = bench_load::parse_count(optarg, 1, 65535, &options->port); break;
      case 'c': ok = bench_load::parse_count(optarg, 1, 4096, &options->clients); break;
      case 'n': ok = bench_load::parse_count(optarg, 1, 100000000, &options->requests); break;
      case 'T': ok = bench_load::parse_count(optarg, 1, 3600, &options->seconds); break;
      case 'q': options->request = optarg; break;
      case 'l': options->label = optarg; break;
      case 'o': ok = bench_load::parse_count(optarg, 1, 4096, &options->hold); break;
      case 's': ok = bench_load::parse_count(optarg, 1, 86400, &options->hold_seconds); break;
      default: return false;
    }
    if (!ok) {
      std::fprintf(stderr, "bridge_load: bad value for -%c: %s\n", c, optarg);
      return false;
    }
  }
  if (optind != argc || options->port == 0) return false;
  if (options->hold == 0 && options->request.empty()) return false;
  if (options->request.size() > 1024) {
    std::fprintf(stderr, "bridge_load: the request text is longer than 1024 bytes\n");
    return false;
  }
  if (options->label.find_first_of(" \t\n") != std::string::npos) {
    std::fprintf(stderr, "bridge_load: the label must not contain white space\n");
    return false;
  }
  return true;
}

// Resolves host to an IPv4 loopback address; false (with a message) otherwise.
bool resolve_loopback(const std::string& host, long port, sockaddr_in* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    std::fprintf(stderr, "bridge_load: cannot resolve %s\n", host.c_str());
    return false;
  }
  *out = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  if ((ntohl(out->sin_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "bridge_load: %s is not a loopback address\n", host.c_str());
    return false;
  }
  out->sin_port = htons(static_cast<std::uint16_t>(port));
  return true;
}

int connect_to(const sockaddr_in& address) {
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return -1;
  timeval timeout{kReceiveTimeoutSeconds, 0};
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(sock);
    return -1;
  }
  return sock;
}

// One request on a new connection. Returns false on a failure; *rows counts
// the row frames of the reply.
bool one_request(const sockaddr_in& address, const std::string& frame, char* reply,
                 std::uint64_t* rows) {
  *rows = 0;
  int sock = connect_to(address);
  if (sock < 0) return false;
  bool ok = false;
  if (::send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
    framing::FourByteFrameReader replies(sock);
    for (;;) {
      int length = replies.next(reply, kReplyMax + 1, kReplyMax);
      if (length < 0) break;
      if (std::strcmp(reply, "OK;") == 0) {
        ok = true;
        break;
      }
      if (std::strncmp(reply, "OK:", 3) != 0) break;  // "NG" or anything unexpected
      ++*rows;
    }
  }
  ::close(sock);
  return ok;
}

int run_load(const Options& options, const sockaddr_in& address) {
  const std::string frame = framing::four_byte_frame(options.request);
  const int clients = static_cast<int>(options.clients);
  std::vector<std::vector<char>> replies(static_cast<std::size_t>(clients),
                                         std::vector<char>(kReplyMax + 1));
  bench_load::LoadRun run = bench_load::run_workers(
      clients, options.requests, options.seconds, [&](int client, std::uint64_t* rows) {
        return one_request(address, frame, replies[static_cast<std::size_t>(client)].data(), rows);
      });
  std::printf("%s\n", run.all.report(options.label, clients, run.wall_seconds).c_str());
  return 0;
}

int run_hold(const Options& options, const sockaddr_in& address) {
  std::vector<int> held;
  for (long i = 0; i < options.hold; ++i) {
    int sock = connect_to(address);
    if (sock < 0) {
      std::fprintf(stderr, "bridge_load: connection %ld of %ld failed: %s\n", i + 1, options.hold,
                   std::strerror(errno));
      break;
    }
    held.push_back(sock);
  }
  std::printf("HELD %zu\n", held.size());
  std::fflush(stdout);
  // Wait for the end of standard input, bounded by --hold-seconds.
  auto deadline = Clock::now() + std::chrono::seconds(options.hold_seconds);
  char ignored[256];
  while (Clock::now() < deadline) {
    pollfd in{0, POLLIN, 0};
    int ready = ::poll(&in, 1, 200);
    if (ready > 0 && ::read(0, ignored, sizeof ignored) <= 0) break;
    if (ready < 0 && errno != EINTR) break;
  }
  for (int sock : held) ::close(sock);
  return held.size() == static_cast<std::size_t>(options.hold) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    usage();
    return 2;
  }
  sockaddr_in address{};
  if (!resolve_loopback(options.host, options.port, &address)) return 2;
  return options.hold > 0 ? run_hold(options, address) : run_load(options, address);
}
