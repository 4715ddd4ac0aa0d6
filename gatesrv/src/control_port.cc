// Control port: accepts one connection at a time, reads one five-digit frame
// and answers "00002OK" to QUIT_PROC (then winds the server down) or
// "00002NG" to anything else.
#include "control_port.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

#include "datasource_definition.h"
#include "framing/five_digit_frame.h"
#include "gatesrv_log.h"
#include "listen_socket.h"
#include "server_state.h"
#include "tcplink.h"

namespace gatesrv {
namespace {

constexpr int kControlTextMax = 1024;

enum class Exchange { kNext, kQuit, kReceiveError };

Exchange serve_one(int sock) {
  char header[1024];
  char text[kControlTextMax + 1];
  std::memset(header, 0, sizeof header);
  std::memset(text, 0, sizeof text);
  if (sub_recv(sock, header, framing::kFiveDigitHeaderSize) != 0) return Exchange::kReceiveError;
  GS_LOG(GS_NORMAL, "header received from procmon : %s\n", header);
  int length = framing::get_five_digit_header(header);
  // At most kControlTextMax bytes are stored; a longer text is read on and
  // dropped.
  if (framing::recv_five_digit_text(sock, length, text, sizeof text) < 0) {
    return Exchange::kReceiveError;
  }
  GS_LOG(GS_NORMAL, "data received from procmon : %s\n", text);
  if (length <= kControlTextMax && std::strncmp(text, "QUIT_PROC", 9) == 0) {
    GS_LOG(GS_NORMAL, "detected system quit request\n");
    sub_send(sock, "00002OK", 7);
    return Exchange::kQuit;
  }
  if (length > kControlTextMax) {
    GS_LOG(GS_ERROR, "control data longer than %d bytes refused\n", kControlTextMax);
  }
  sub_send(sock, "00002NG", 7);
  return Exchange::kNext;
}

}  // namespace

void internal_process_server() {
  GS_LOG(GS_NORMAL, "Internal process server main thread start\n");
  char value[512];
  if (sub_regread("gsv_procserver", value, sizeof value) != 0) {
    GS_LOG(GS_ERROR, "Registry key %s not found\n", "gsv_procserver");
    end_worker(state().cmd);
    return;
  }
  int port = decimal_value(value);
  int listen_sock = open_listen_socket(port, true);
  if (listen_sock < 0) {
    end_worker(state().cmd);
    return;
  }
  GS_LOG(GS_NORMAL, "Connection wait loop start (%d)\n", port);
  for (;;) {
    int ready = wait_for_connection(listen_sock);
    if (ready < 0) break;
    if (ready == 0) {
      if (state().kill.load() != 0) {
        GS_LOG(GS_NORMAL, "Internal process server detected terminate request\n");
        break;
      }
      continue;
    }
    int sock = ::accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC);
    GS_LOG(GS_NORMAL, "Normal Connection accepted (%d:%d)\n", sock, sock < 0 ? errno : 0);
    if (sock < 0) {
      // Nothing was received; a short pause keeps a persistent failure from
      // spinning, and the port keeps listening.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    Exchange result = serve_one(sock);
    if (result == Exchange::kReceiveError) {
      // A failure of the control port stops the server: its only peer is the
      // process monitor on this machine, and a broken exchange with it means
      // the monitor can no longer be heard.
      GS_LOG(GS_ERROR, "command data receive error\n");
      ::close(sock);
      break;
    }
    if (result == Exchange::kQuit) {
      // The reply is sent; the peer sees the close after it.
      sub_discsoc(sock);
      break;
    }
    ::close(sock);
  }
  end_worker(state().cmd);
  ::close(listen_sock);
  GS_LOG(GS_ERROR, "Internal process server main thread terminated\n");
}

}  // namespace gatesrv
