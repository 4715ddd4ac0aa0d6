// protocol_floor: the cost of the bridge's client protocol alone, with no
// database and no log, for bench/run to set beside gatesrv.
//
// T threads block in accept() on one listening socket. Each takes a
// connection, reads one four-byte-framed request, answers with a fixed
// one-row reply ("OK:1,name1", then "OK;") in one send, shuts the socket down
// for writing and closes it, as the bridge does for every request. What this
// costs in CPU per request is the part of the bridge's cost that no change
// inside the bridge can remove on the machine it runs on.
//
// Listens on 127.0.0.1 only; runs until it is killed.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "framing/four_byte_frame.h"

namespace {

// Longest request text the bridge accepts.
constexpr int kRequestMax = 1024;

void serve(int listen_sock, const std::string& reply) {
  for (;;) {
    int sock = ::accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) continue;
    char request[kRequestMax + 1];
    if (framing::recv_four_byte_frame(sock, request, sizeof request, kRequestMax) >= 0) {
      ::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    ::shutdown(sock, SHUT_WR);
    ::close(sock);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long port = 0;
  long threads = 16;
  for (int opt; (opt = ::getopt(argc, argv, "p:t:")) != -1;) {
    if (opt == 'p') port = std::strtol(optarg, nullptr, 10);
    if (opt == 't') threads = std::strtol(optarg, nullptr, 10);
  }
  if (port <= 0 || port > 65535 || threads < 1 || threads > 1024) {
    std::fprintf(stderr, "usage: protocol_floor -p PORT [-t THREADS]\n");
    return 2;
  }
  int listen_sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_sock, 512) != 0) {
    std::perror("protocol_floor: bind or listen");
    return 1;
  }
  const std::string reply = framing::four_byte_frame("OK:1,name1") + framing::four_byte_frame("OK;");
  std::vector<std::thread> workers;
  for (long i = 0; i < threads; ++i) workers.emplace_back(serve, listen_sock, std::cref(reply));
  for (std::thread& worker : workers) worker.join();
  return 0;
}
