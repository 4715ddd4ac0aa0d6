// The client thread routine of the load emulator: connect with retries, send
// one four-byte frame, read reply frames until "OK;" or a failure.
#include "client_thread.h"

#include <chrono>
#include <thread>
#include <vector>

#include "baseutil.h"
#include "framing/four_byte_frame.h"
#include "platform/process_ids.h"
#include "tcplink.h"

namespace gatecli {

namespace {

constexpr char kSource[] = "gatecli";

// Connects to the server, retrying after each failure. Returns the socket, or
// -1 after kConnectAttempts failed attempts.
int connect_with_retries(const ClientConfig& config, ClientTotals* totals) {
  for (int failed = 0;;) {
    int sock = NPtransfer(config.host.c_str(), config.port);
    if (sock >= 0) {
      totals->raise_max_retry(failed);
      return sock;
    }
    ++failed;
    totals->retries.fetch_add(1);
    if (failed >= kConnectAttempts) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryPauseMs));
  }
}

// Reads replies until one ends the request. Returns true on "OK;".
bool read_replies(int sock, char* reply) {
  for (;;) {
    int length = framing::recv_four_byte_frame(sock, reply, kReplyBufferSize,
                                               kReplyBufferSize - 1);
    if (length == framing::kFrameLengthRefused) {
      // The text is not read: the stream cannot be followed any further.
      logputd(0, kSource, __LINE__, "reply length refused. maxsize=%d\n", kReplyBufferSize - 1);
      reply[0] = '\0';
      length = 0;
    } else if (length < 0) {
      // A closed connection or a broken reply counts as an empty reply.
      logputd(0, kSource, __LINE__, "receive error\n");
      reply[0] = '\0';
      length = 0;
    }
    logputd(1, kSource, __LINE__, "Data received : %s\n", reply);
    if (length <= 2 || (reply[0] == 'N' && reply[1] == 'G')) {
      logputd(0, kSource, __LINE__, "receiv NG, unknown result received \n");
      return false;
    }
    if (reply[0] == 'O' && reply[1] == 'K' && reply[2] == ';') return true;
  }
}

}  // namespace

void ClientTotals::raise_max_retry(int attempts) {
  int seen = max_retry.load();
  while (attempts > seen && !max_retry.compare_exchange_weak(seen, attempts)) {
  }
}

void run_client(const ClientConfig& config, int requests, ClientTotals* totals) {
  const int thread_id = platform::current_thread_id();
  logputd(1, kSource, __LINE__, "request = %d, current pid = %d\n", requests, thread_id);
  std::vector<char> reply(kReplyBufferSize);
  for (int i = 0; i < requests; ++i) {
    logputd(1, kSource, __LINE__, "connecting to the server. %d\n", i);
    int sock = connect_with_retries(config, totals);
    if (sock < 0) {
      logputd(0, kSource, __LINE__, "******* Host %s, port %d connect error\n",
              config.host.c_str(), config.port);
      totals->errors.fetch_add(1);
      continue;
    }
    const std::string& text = (i % 2 == 0) ? config.query : config.insert;
    logputd(1, kSource, __LINE__, "Thread %d sending : %s\n", thread_id, text.c_str());
    framing::send_four_byte_frame(sock, text);
    logputd(1, kSource, __LINE__, "send complete. receiving reply\n");
    if (!read_replies(sock, reply.data())) totals->errors.fetch_add(1);
    sub_discsoc(sock);
    logputd(1, kSource, __LINE__, "done\n");
    logputd(1, kSource, __LINE__, "----------------------------------\n");
  }
  logputd(1, kSource, __LINE__, "Thread closing \n");
}

}  // namespace gatecli
