// Fuzz target of the bridge's control-port request handling, driven from
// outside as the monitor reaches it: the internal process server runs in a
// thread of this process on a loopback port, and each input is the byte
// stream of one control connection (sent whole, then the sending side is
// closed). At most 4096 bytes, so an input always fits the socket buffers.
//
// Checks: the reply is nothing (the connection was closed or reset) or
// five-digit frames whose lengths match their texts, "OK" or "NG" for
// anything but a status request. When the server ends (after a QUIT_PROC or
// a broken exchange, as it does in service) it is started again for the next
// input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "control_port.h"
#include "fuzz_env.h"
#include "server_state.h"

// From the leak sanitizer's runtime when it is linked in; null otherwise.
extern "C" void __lsan_disable() __attribute__((weak));

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr int kReplyWaitMs = 20000;

int pick_port() {
  int port = 0;
  ::close(fuzzenv::bind_loopback(&port));
  return port;
}

class ControlServer {
 public:
  ControlServer() : port_(pick_port()) {
    fuzzenv::write_config("gsv_procserver=" + std::to_string(port_) + "\n");
  }

  // Starts the server thread again when it has ended.
  void ensure_running() {
    if (thread_.joinable() && gatesrv::state().kill.load() == 0) return;
    if (thread_.joinable()) thread_.join();
    // The KILL flag is raised once per server life; this process plays many.
    gatesrv::state().kill.store(0);
    gatesrv::state().cmd.store(1);
    thread_ = std::thread([] {
      // The server's wait loop lives across many inputs and allocates its
      // lists when it starts. libFuzzer's leak check after an input runs
      // while this thread is live, and has reported those lists, which its
      // locals hold, as leaked. Leaks of the control port are found by the
      // sanitizer test suite, whose bridges end and are checked whole.
      if (__lsan_disable != nullptr) __lsan_disable();
      gatesrv::internal_process_server();
    });
  }

  // A connection to the server, retried while its listening socket is not
  // open yet (bounded: 20 seconds). A server that ended meanwhile (its port
  // was taken by another program between two lives, say) is started again
  // on a newly picked port.
  int connect_to() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return sock;
      }
      if (sock >= 0) ::close(sock);
      if (gatesrv::state().kill.load() != 0) {
        port_ = pick_port();
        fuzzenv::write_config("gsv_procserver=" + std::to_string(port_) + "\n");
        ensure_running();
      }
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "control port %d does not accept connections\n", port_);
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  int port_;
  std::thread thread_;
};

// Sends the input, closes the sending side, and reads the reply to its end.
std::string exchange(int sock, const std::uint8_t* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(sock, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server closed early
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(sock, SHUT_WR);
  std::string reply;
  for (;;) {
    pollfd entry{sock, POLLIN, 0};
    int ready = ::poll(&entry, 1, kReplyWaitMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      std::fprintf(stderr, "no end of the reply within %d ms\n", kReplyWaitMs);
      std::abort();
    }
    char buffer[4096];
    ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";  // reset: the reply, if any, is lost
    if (n == 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

void check_reply(const std::string& reply, bool status_request) {
  std::size_t at = 0;
  while (at < reply.size()) {
    if (reply.size() - at < 5) std::abort();
    for (std::size_t i = 0; i < 5; ++i) {
      if (reply[at + i] < '0' || reply[at + i] > '9') std::abort();
    }
    std::size_t length = std::stoul(reply.substr(at, 5));
    if (reply.size() - at - 5 < length) std::abort();
    std::string text = reply.substr(at + 5, length);
    if (!status_request && text != "OK" && text != "NG") std::abort();
    at += 5 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ControlServer* server = new ControlServer;
  if (size > kMaxInput) return 0;
  server->ensure_running();
  int sock = server->connect_to();
  std::string reply = exchange(sock, data, size);
  ::close(sock);
  bool status_request = size >= 11 && std::memcmp(data + 5, "STATUS", 6) == 0;
  check_reply(reply, status_request);
  return 0;
}
