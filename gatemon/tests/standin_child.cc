// Stand-in for the bridge server in supervision tests.
//
// Appends "start <argv[1]>", "pgid <own group> parent <parent's group>" and
// "clock start <ms>" to the file STANDIN_LOG when it starts (<ms>: the
// system's monotonic clock, which every process shares). With
// STANDIN_MODE=exit it appends "clock exit <ms>" and ends at once. Otherwise it runs until the file
// STANDIN_STOP_FILE exists or, when STANDIN_CONTROL_PORT is set, until a
// five-digit frame other than "STATUS" arrives on that loopback port: it then
// appends "quit <text>" to its log, answers "00002OK" and ends. "STATUS" (the
// monitor's status line) is answered "00002NG", as a bridge server that
// keeps no figures would. It never runs longer
// than 120 seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace {

void note(const std::string& line) {
  const char* log = std::getenv("STANDIN_LOG");
  if (log == nullptr) return;
  std::ofstream out(log, std::ios::app);
  out << line << "\n";
}

int listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool read_exact(int fd, char* out, int n) {
  for (int got = 0; got < n;) {
    ssize_t r = ::recv(fd, out + got, static_cast<size_t>(n - got), 0);
    if (r <= 0) return false;
    got += static_cast<int>(r);
  }
  return true;
}

// Serves one control connection; true when a frame arrived and was answered.
bool serve_control(int listener) {
  int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return false;
  char header[6] = {};
  bool done = false;
  if (read_exact(conn, header, 5)) {
    int length = std::atoi(header);
    std::string text(static_cast<size_t>(length > 0 && length < 1024 ? length : 0), '\0');
    if (read_exact(conn, text.data(), static_cast<int>(text.size()))) {
      if (text == "STATUS") {
        ::send(conn, "00002NG", 7, MSG_NOSIGNAL);
      } else {
        note("quit " + text);
        ::send(conn, "00002OK", 7, MSG_NOSIGNAL);
        done = true;
      }
    }
  }
  ::close(conn);
  return done;
}

// The monotonic clock in milliseconds, the same in every process.
long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
  note(std::string("start ") + (argc > 1 ? argv[1] : ""));
  note("pgid " + std::to_string(::getpgrp()) + " parent " + std::to_string(::getpgid(::getppid())));
  note("clock start " + std::to_string(monotonic_ms()));
  const char* mode = std::getenv("STANDIN_MODE");
  if (mode != nullptr && std::string(mode) == "exit") {
    note("clock exit " + std::to_string(monotonic_ms()));
    return 0;
  }

  const char* port_text = std::getenv("STANDIN_CONTROL_PORT");
  const int listener = port_text != nullptr ? listen_on(std::atoi(port_text)) : -1;
  if (port_text != nullptr && listener < 0) note("listen failed");
  const char* stop_file = std::getenv("STANDIN_STOP_FILE");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (stop_file != nullptr && ::access(stop_file, F_OK) == 0) break;
    if (listener >= 0) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1 && serve_control(listener)) break;
    } else {
      ::usleep(50 * 1000);
    }
  }
  note("end");
  if (listener >= 0) ::close(listener);
  return 0;
}
