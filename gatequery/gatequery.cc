// gatequery: a one-shot client of the bridge server's client port.
//
//   gatequery [-h host] [-p port] 'SELECT,01,0,select id,name from member'
//
// Sends the request as one four-byte frame, prints every reply text on its
// own line and exits 0 when the reply ends with "OK;", 1 on "NG" or when the
// connection breaks before the end of the reply, 2 on a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framing/four_byte_frame.h"
#include "tcplink.h"

namespace {

constexpr int kReplyMax = 65536;

int usage() {
  std::fprintf(stderr,
               "usage: gatequery [-h host] [-p port] 'COMMAND,types,group,sql'\n"
               "  host defaults to 127.0.0.1, port to 8004\n"
               "  example: gatequery -p 8004 'SELECT,01,0,select id,name from member'\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8004;
  int option;
  while ((option = ::getopt(argc, argv, "h:p:")) != -1) {
    if (option == 'h') {
      host = optarg;
    } else if (option == 'p') {
      char* end = nullptr;
      long value = std::strtol(optarg, &end, 10);
      if (end == optarg || *end != '\0' || value < 1 || value > 65535) return usage();
      port = static_cast<int>(value);
    } else {
      return usage();
    }
  }
  if (optind + 1 != argc) return usage();
  std::string request = argv[optind];
  if (request.size() > 1024) {
    std::fprintf(stderr, "gatequery: the request is longer than 1024 bytes\n");
    return 2;
  }

  int sock = NPtransfer(host.c_str(), port);
  if (sock < 0) {
    std::fprintf(stderr, "gatequery: cannot connect to %s port %d\n", host.c_str(), port);
    return 1;
  }
  if (framing::send_four_byte_frame(sock, request) != 0) {
    std::fprintf(stderr, "gatequery: sending the request failed\n");
    sub_discsoc(sock);
    return 1;
  }
  static char reply[kReplyMax + 1];
  int result = 1;
  for (;;) {
    int length = framing::recv_four_byte_frame(sock, reply, sizeof reply, kReplyMax);
    if (length < 0) {
      std::fprintf(stderr, "gatequery: the connection closed before the end of the reply\n");
      break;
    }
    std::printf("%s\n", reply);
    if (std::strcmp(reply, "OK;") == 0) {
      result = 0;
      break;
    }
    if (std::strcmp(reply, "NG") == 0) break;
  }
  std::fflush(stdout);
  sub_discsoc(sock);
  return result;
}
