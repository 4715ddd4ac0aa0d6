// The monitor's side of the control-port exchange with the bridge server.
#include "terminate_request.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "baseutil.h"
#include "framing/five_digit_frame.h"
#include "log_text.h"
#include "tcplink.h"

namespace gatemon {
namespace {

constexpr const char* kSource = "gatemon";
constexpr const char* kHost = "localhost";
constexpr int kConnectAttempts = 5;
constexpr int kRequestTries = 5;
constexpr int kReplyWaitSeconds = 5;
constexpr auto kConnectRetryPause = std::chrono::milliseconds(3000);
constexpr int kBufferSize = 1024;

}  // namespace

int send_terminate_request() {
  // Folds three outcomes into two: silence after five requests gives 0 just as a reply does, so a
  // caller that must tell them apart needs terminate_exchange.
  return terminate_exchange() == TerminateReply::kFailed ? -1 : 0;
}

TerminateReply terminate_exchange() {
  logput(1, kSource, __LINE__, "###### SENDING TERMINATE REQUEST TO THE VELMORA SERVER #####\n");

  char name[kBufferSize] = "gsv_procserver";
  char value[kBufferSize];
  if (sub_regread(name, value, sizeof value) != 0) {
    logput(0, kSource, __LINE__, "Registry key %s not found\n", name);
    return TerminateReply::kFailed;
  }
  const int port = std::atoi(value);

  int sock = -1;
  // The pause follows every failed attempt, the fifth included, so five refused connections cost 5
  // x 3 s = 15 s before the failure is returned.
  for (int attempt = 0; attempt < kConnectAttempts && sock < 0; ++attempt) {
    sock = NPtransfer(kHost, port);
    if (sock < 0) {
      logput(0, kSource, __LINE__, "Host %s, port %d connect error\n", kHost, port);
      std::this_thread::sleep_for(kConnectRetryPause);
    }
  }
  if (sock < 0) {
    logput(0, kSource, __LINE__, "Connection to relaybox failed\n");
    return TerminateReply::kFailed;
  }
  // From here on the socket is open and nothing closes it by scope: each return below has to call
  // sub_discsoc first.
  logput(1, kSource, __LINE__, "Connection to relaybox completed.\n");

  const std::string request = framing::five_digit_frame("QUIT_PROC");
  bool answered = false;
  // Only silence leads to another round, on the same connection; a failed send or wait ends the
  // exchange at once. Five silent rounds take 5 x 5 s = 25 s.
  for (int tries = 0; tries < kRequestTries && !answered; ++tries) {
    if (sub_send(sock, request.data(), static_cast<int>(request.size())) < 0) {
      logput(1, kSource, __LINE__, "data send failed\n");
      sub_discsoc(sock);
      return TerminateReply::kFailed;
    }
    // Zero is taken as a reply ready to read and -2 as the wait running out; any other result
    // counts as an error.
    int ready = sub_recv_wait(sock, kReplyWaitSeconds);
    if (ready == 0) {
      // Nothing has been read yet: this only ends the loop, and the reads below can still turn the
      // outcome into kFailed.
      answered = true;
    } else if (ready == -2) {
      logput(0, kSource, __LINE__, "no reply received from relaybox\n");
    } else {
      logput(0, kSource, __LINE__, "select error\n");
      sub_discsoc(sock);
      return TerminateReply::kFailed;
    }
  }
  if (!answered) {
    sub_discsoc(sock);
    return TerminateReply::kUnanswered;
  }

  // Zeroed and larger than the frame header, so the received bytes stay a terminated string for
  // the log line and the length parsing.
  char header[kBufferSize] = {};
  if (sub_recv(sock, header, framing::kFiveDigitHeaderSize) != 0) {
    logput(0, kSource, __LINE__, "reply header receive error\n");
    sub_discsoc(sock);
    return TerminateReply::kFailed;
  }
  // The bridge's bytes are quoted with their control characters escaped, so
  // that they cannot end the line and forge another.
  logput(1, kSource, __LINE__, "header received : %s\n", baseutil::log_text(header).c_str());

  // A reply text longer than the buffer is read on and dropped, so that the
  // exchange still ends cleanly; the first 1023 bytes are logged.
  char text[kBufferSize] = {};
  if (framing::recv_five_digit_text(sock, framing::get_five_digit_header(header), text,
                                    kBufferSize) < 0) {
    logput(0, kSource, __LINE__, "reply data receive error\n");
    sub_discsoc(sock);
    return TerminateReply::kFailed;
  }
  logput(1, kSource, __LINE__, "data received : %s\n", baseutil::log_text(text).c_str());
  sub_discsoc(sock);
  // The reply's text is logged but not judged: any frame read to its end counts as an answer.
  return TerminateReply::kAnswered;
}

}  // namespace gatemon
