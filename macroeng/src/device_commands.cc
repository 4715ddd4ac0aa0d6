// Device statements and the hook request to the dialhub daemon: a 12-byte
// header (8, 8, 0) and an 8-byte body (code, channel), 32-bit little-endian
// words, then the daemon's 12-byte reply header and the engine's 12-byte
// closing header of zeros.
#include "device_commands.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "daemon_directory.h"
#include "engine_log.h"
#include "expression.h"
#include "records.h"
#include "tcplink.h"
#include "variables.h"

namespace macroeng {
namespace {

constexpr int kHeaderSize = 12;
constexpr int kBodySize = 8;

// Writes the word least significant byte first, whatever the host's byte order: 1001 (0x3E9)
// becomes E9 03 00 00. The cast to unsigned gives a negative word its two's complement bits before
// the shifts.
void put_word(unsigned char* out, std::int32_t word) {
  std::uint32_t bits = static_cast<std::uint32_t>(word);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// Inverse of put_word. The bytes are widened to an unsigned 32-bit type before the shift, because
// a byte of 0x80 or more moved up by 24 bits would not fit a signed int.
std::int32_t get_word(const unsigned char* in) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return static_cast<std::int32_t>(bits);
}

// Takes the channel from the script variable rgs_channel and passes it on with the hook code. Only
// a missing variable gives -1; the outcome of the daemon request is not reported to the script.
int hook(int slot, int context, int code) {
  char value[kValueSize];
  if (scr_var_get(slot, context, kTypeValue, "rgs_channel", value) != 0) {
    SUB_LOG_ERROR("rgs_channel not found\n");
    return -1;
  }
  sub_daemon_request(daemon_directory::to_number(value), code);
  return 0;
}

// Reads one value of a directory entry; a missing value has been logged.
bool entry_value(int entry, daemon_directory::Field field,
                 char (&out)[daemon_directory::kValueSize]) {
  return daemon_directory::read_field(entry, field, out, "subscrips", __LINE__);
}

// 1 the request ended here (answered, silent or broken during the wait);
// 0 this entry could not take it.
int send_to(const char* host, int port, int channel, int code) {
  SUB_FILE_LOG("Connecting to %s, %d\n", host, port);
  // A failed connection returns 0, which lets sub_daemon_request go on to the next directory
  // entry.
  int sock = NPtransfer(host, port);
  if (sock < 0) {
    SUB_FILE_LOG_ERROR("server connect error %s, %d\n", host, port);
    return 0;
  }
  SUB_FILE_LOG("sending data \n");
  unsigned char header[kHeaderSize];
  // Both sides depend on this order: the three header words go out first, then the code and the
  // channel as the body.
  put_word(header, 8);
  put_word(header + 4, 8);
  put_word(header + 8, 0);
  unsigned char body[kBodySize];
  put_word(body, code);
  put_word(body + 4, channel);
  sub_send(sock, reinterpret_cast<const char*>(header), kHeaderSize);
  sub_send(sock, reinterpret_cast<const char*>(body), kBodySize);

  // Past this point the request has been sent. A broken or silent connection therefore returns 1,
  // which ends the search, and no second daemon is asked to do the same thing.
  int wait = sub_recv_wait(sock, kDaemonReplyWait);
  if (wait == -1) {
    SUB_FILE_LOG_ERROR("Socket Error Aborting\n");
    sub_discsoc(sock);
    return 1;
  }
  if (wait == -2) {
    SUB_FILE_LOG_ERROR("Wait Time Out. Aborting\n");
    sub_discsoc(sock);
    return 1;
  }
  unsigned char reply[kHeaderSize];
  // A failure while reading the reply returns 0, unlike a failure during the wait, so the next
  // entry is tried.
  if (sub_recv(sock, reinterpret_cast<char*>(reply), kHeaderSize) < 0) {
    SUB_LOG_ERROR("header receive error. aborting\n");
    sub_discsoc(sock);
    return 0;
  }
  // The reply words are only logged. Their values do not change the result, which is 1 once the
  // header has been read.
  SUB_LOG("header area receive ok (%x,%x,%x)\n", static_cast<unsigned>(get_word(reply)),
          static_cast<unsigned>(get_word(reply + 4)), static_cast<unsigned>(get_word(reply + 8)));
  unsigned char closing[kHeaderSize] = {0};
  sub_send(sock, reinterpret_cast<const char*>(closing), kHeaderSize);
  sub_discsoc(sock);
  return 1;
}

}  // namespace

int sub_off_hook(int slot, int context) { return hook(slot, context, kOffHookCode); }

int sub_on_hook(int slot, int context) { return hook(slot, context, kOnHookCode); }

// Walks the directory from entry 1 to count and stops at the first entry for which send_to returns
// nonzero. An entry that lacks a value, has another name or has an active value of 0 or less is
// passed over. When no entry takes the request the result is still 0.
int sub_daemon_request(int channel, int code) {
  int count = 0;
  if (!daemon_directory::read_count(&count, "subscrips", __LINE__)) return -1;
  using daemon_directory::Field;
  for (int entry = 1; entry <= count; ++entry) {
    char name[daemon_directory::kValueSize];
    if (!entry_value(entry, Field::kName, name)) continue;
    if (std::strcmp(name, "dialhub") != 0) continue;
    char active[daemon_directory::kValueSize];
    if (!entry_value(entry, Field::kActive, active)) continue;
    if (daemon_directory::to_number(active) <= 0) continue;
    char host[daemon_directory::kValueSize];
    if (!entry_value(entry, Field::kHost, host)) continue;
    char port[daemon_directory::kValueSize];
    if (!entry_value(entry, Field::kPort, port)) continue;
    if (send_to(host, daemon_directory::to_number(port), channel, code) != 0) return 0;
  }
  return 0;
}

// The argument is a full value expression, so a variable or a sum works as well as a plain number.
// The pause blocks the calling thread.
int sub_sleep(int slot, int context, const char* text) {
  PostfixList postfix;
  char result[kResultSize];
  if (scr_eval_value(text, &postfix, slot, context, result) != 0) {
    SUB_LOG("sub_sleep: Data Formura Edit Error\n");
    return -1;
  }
  SUB_LOG("SLEEPING %s seconds\n", result);
  int seconds = daemon_directory::to_number(result);
  // A negative number of seconds does not pause.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

int sub_display(int slot, int context, const char* line) {
  SUB_LOG("%s\n", line);
  PostfixList postfix;
  char result[kResultSize];
  std::size_t length = std::strlen(line);
  // Skips the seven letters of DISPLAY, so "DISPLAY 5" evaluates " 5". A line shorter than seven
  // characters yields the empty string at its end instead of a pointer beyond it, and the empty
  // expression then fails with -1.
  if (scr_eval_value(line + (length < 7 ? length : 7), &postfix, slot, context, result) != 0) {
    SUB_LOG("Data Formura Edit Error\n");
    return -1;
  }
  SUB_LOG("%s\n", result);
  return 0;
}

int sub_src_play(const char* line) {
  (void)line;
  SUB_LOG("sub_src_play\n");
  return 0;
}

int sub_src_record(const char* line) {
  (void)line;
  SUB_LOG("sub_src_record\n");
  return 0;
}

int sub_get_dtmf(const char* line) {
  (void)line;
  SUB_LOG("sub_get_dtmf\n");
  return 0;
}

}  // namespace macroeng
