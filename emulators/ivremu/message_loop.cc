// Message loop of the Comverse emulator. Each message is a five-digit header,
// the text it announces and one further byte. A message may take its time to
// begin, but once its first byte is here the rest must follow within
// kMessageRestSeconds, so that a peer stuck half-way is reported instead of
// blocking the emulator for ever.
#include "message_loop.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "baseutil.h"
#include "framing/five_digit_frame.h"
#include "peer_messages.h"
#include "tcplink.h"

namespace ivremu {

namespace {

constexpr char kSource[] = "ivremu";
constexpr int kBufferSize = 1024;

enum class ReadResult {
  kOk,
  kFailed,     // peer closed, receive error, or the rest did not come in time
  kNotNumber,  // the header is not a decimal number
};

// Receives exactly count bytes, all of them within seconds. Returns 0, -1 on
// close or error, -2 when the time ran out.
int recv_within(int sock, char* buffer, int count, int seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  int got = 0;
  while (got < count) {
    auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    if (left <= 0) return -2;
    int wait = sub_recv_wait(sock, static_cast<int>(left));
    if (wait == -2) return -2;
    if (wait != 0) return -1;
    ssize_t n = ::recv(sock, buffer + got, static_cast<std::size_t>(count - got), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    got += static_cast<int>(n);
  }
  return 0;
}

// Reads the five header characters into header (NUL-terminated) and their
// value into *length.
ReadResult read_header(int sock, char* header, int* length) {
  std::memset(header, 0, kBufferSize);
  int result = recv_within(sock, header, framing::kFiveDigitHeaderSize, kMessageRestSeconds);
  if (result == -2) {
    logputd(0, kSource, __LINE__, "message header incomplete after %d seconds\n",
            kMessageRestSeconds);
  }
  if (result != 0) return ReadResult::kFailed;
  if (!header_is_number(header)) {
    logputd(0, kSource, __LINE__, "data header is not a number (%s)\n", header);
    return ReadResult::kNotNumber;
  }
  *length = framing::get_five_digit_header(header);
  return ReadResult::kOk;
}

// Reads the length text bytes and the byte after them. text receives at most
// kMaxTextLength bytes and a NUL; the excess of a longer text is read and
// dropped.
ReadResult read_content(int sock, int length, char* text) {
  std::memset(text, 0, kBufferSize + 1);
  const int kept = length < kMaxTextLength ? length : kMaxTextLength;
  int remaining = length + 1;
  int result = recv_within(sock, text, kept, kMessageRestSeconds);
  remaining -= kept;
  char scratch[kBufferSize];
  while (result == 0 && remaining > 0) {
    int chunk = remaining < kBufferSize ? remaining : kBufferSize;
    result = recv_within(sock, scratch, chunk, kMessageRestSeconds);
    remaining -= chunk;
  }
  text[kept] = '\0';
  if (result == -2) {
    logputd(0, kSource, __LINE__, "message content incomplete after %d seconds\n",
            kMessageRestSeconds);
  }
  if (result != 0) return ReadResult::kFailed;
  if (kept < length) {
    logputd(0, kSource, __LINE__, "data length %d exceeds the text buffer, %d bytes dropped\n",
            length, length - kept);
  }
  return ReadResult::kOk;
}

void send_message(int sock, const std::string& message) {
  sub_send(sock, message.data(), static_cast<int>(message.size()));
}

// Sends a keep-alive and reads the peer's answer, waiting without limit for
// it to begin. Returns false when the conversation cannot go on.
bool keep_alive(int sock, char* header, char* text) {
  logputd(1, kSource, __LINE__, "sending KEEP_ALIVE Message\n");
  send_message(sock, keep_alive_message());
  int wait;
  do {
    wait = sub_recv_wait(sock, 3600);
  } while (wait == -2);
  int length = 0;
  ReadResult result = wait == 0 ? read_header(sock, header, &length) : ReadResult::kFailed;
  if (result == ReadResult::kNotNumber) return false;
  if (result != ReadResult::kOk) {
    logputd(1, kSource, __LINE__, "data length receive error\n");
    return true;
  }
  if (read_content(sock, length, text) != ReadResult::kOk) {
    logputd(1, kSource, __LINE__, "data content receive error\n");
    return true;
  }
  logputd(1, kSource, __LINE__, "data content : %s\n", text);
  return true;
}

// Reads one message from the peer and answers it with the record response.
// Returns false when the conversation cannot go on.
bool answer_message(int sock, char* header, char* text) {
  logputd(1, kSource, __LINE__, "data receive start\n");
  int length = 0;
  ReadResult result = read_header(sock, header, &length);
  if (result == ReadResult::kFailed) logputd(0, kSource, __LINE__, "data header receive error\n");
  if (result != ReadResult::kOk) return false;
  std::printf("data length = %d, %s\n", length, header);
  std::fflush(stdout);
  if (read_content(sock, length, text) != ReadResult::kOk) {
    logputd(0, kSource, __LINE__, "data content receive error\n");
    return false;
  }
  std::printf("data received : %s\n", text);
  std::fflush(stdout);
  send_message(sock, record_response_message());
  return true;
}

}  // namespace

void run_message_loop(int sock) {
  char header[kBufferSize];
  char text[kBufferSize + 1];
  for (;;) {
    int wait = sub_recv_wait(sock, kQuietSeconds);
    if (wait == -1) {
      logputd(0, kSource, __LINE__, "select error\n");
      return;
    }
    bool go_on = wait == -2 ? keep_alive(sock, header, text) : answer_message(sock, header, text);
    if (!go_on) return;
  }
}

}  // namespace ivremu
