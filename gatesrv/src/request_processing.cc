// Request processing of a client session: the four-byte framed request, its
// classification into SELECT, WRITE and unknown requests, direct execution
// with row encoding, caching of WRITE requests and the replies.
#include "request_processing.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bad_data_rule.h"
#include "client_access.h"
#include "connection_wait.h"
#include "datasource_definition.h"
#include "delay_settings.h"
#include "dblink.h"
#include "framing/four_byte_frame.h"
#include "gatesrv_log.h"
#include "log_text.h"
#include "number_text.h"
#include "platform/config_store.h"
#include "reply_buffer.h"
#include "request_parser.h"
#include "settings.h"
#include "stats.h"
#include "tcplink.h"
#include "write_cache.h"

namespace gatesrv {
namespace {

// A request waits for a connection of its group, in arrival order
// (connection_wait.h), at most gsv_pool_wait (a minute unless set), trying
// again every 100 ms while it is the oldest waiter.
constexpr auto kLookupPause = std::chrono::milliseconds(100);

}  // namespace

int reserve_connection(int group) {
  return acquire_connection(group, pool_wait(), kLookupPause);
}

namespace {

// False when the client accepted nothing for the reply limit.
bool reply(int sock, const char* text) {
  bool accepted = send_reply(sock, text) != ReplySend::kStalled;
  stats::reply_sent(text);
  return accepted;
}

// SQL states after which the same statement may succeed later: the
// connection went away (class 08), the database chose this transaction as
// the loser of a conflict (40001, 40P01), a lock could not be had (55P03),
// or the driver's time-out passed (HYT00, HYT01; S1T00 for ODBC 2 drivers).
bool transient_state(const char* state, int native) {
  if (state[0] == '0' && state[1] == '8') return true;
  for (const char* s : {"40001", "40P01", "55P03", "HYT00", "HYT01", "S1T00"}) {
    if (std::strcmp(state, s) == 0) return true;
  }
  // The SQLite driver reports a busy or locked database as a general error
  // whose native code is SQLite's result code (SQLITE_BUSY 5, SQLITE_LOCKED
  // 6; the low byte of an extended code).
  const bool general = std::strcmp(state, "S1000") == 0 || std::strcmp(state, "HY000") == 0;
  return general && ((native & 0xFF) == 5 || (native & 0xFF) == 6);
}

// True for the SQLite driver's plain error (a general state with native
// code SQLITE_ERROR, 1).
bool sqlite_plain_error(const char* state, int native) {
  const bool general = std::strcmp(state, "S1000") == 0 || std::strcmp(state, "HY000") == 0;
  return general && (native & 0xFF) == 1;
}

// SQLite checks a statement against the connection's copy of the schema.
// When that copy is older than a table the statement names, and another
// process holds the database locked, the fresh schema cannot be read and
// the statement fails as "no such table" (a plain error) instead of as a
// busy database. So after a plain error the connection reads the schema
// table once: a read that meets the lock shows that the failure was the
// lock's, and it passes with the lock. (Other drivers refuse the read as an
// unknown table, and the failure stands.)
bool schema_read_meets_lock(int connection) {
  // The driver may step the statement only at the first fetch, so the read
  // counts as done once its row is there.
  if (sub_SQLalloc(connection, "SELECT count(*) FROM sqlite_master") == 0 &&
      sub_getnblock(connection) == 0) {
    return false;
  }
  char state[6] = {};
  int native = 0;
  sub_getstate(connection, state, sizeof state, &native);
  return transient_state(state, native);
}

}  // namespace

ExecuteResult statement_failure(int connection) {
  char state[6] = {};
  int native = 0;
  // -2: dblink saw the connection itself go away (whatever the state says).
  if (sub_getstate(connection, state, sizeof state, &native) == -2) {
    return ExecuteResult::kFailedTransient;
  }
  if (transient_state(state, native)) return ExecuteResult::kFailedTransient;
  if (sqlite_plain_error(state, native) && schema_read_meets_lock(connection)) {
    GS_LOG(GS_ERROR, "SQL error met a locked database, taken as a passing failure\n");
    return ExecuteResult::kFailedTransient;
  }
  return ExecuteResult::kFailed;
}

namespace {

// True when the group field names a group: empty (group 0, as it always
// was) or decimal digits only.
bool group_field_valid(const std::string& field) {
  return std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Connections that ODBC_<group> asks for, 0 when the group is not configured,
// and into *num16 whether NUM columns are read the 16-bit way: gsv_num16 1
// restores that reading for peers that depend on it; absent or any other
// value gives the full value. The settings come from one read of the
// configuration; numODBCdtsrc or ODBC_<group> that cannot be read is read
// once more through sub_regread for its "not found" line (gsv_num16 is
// normally absent and has none, so that it adds no line to every request).
int configured_connections(int group, bool* num16) {
  char count[1024];
  char definition_text[1024];
  char num16_text[512];
  char name[32];
  std::snprintf(name, sizeof name, "ODBC_%d", group);
  platform::ConfigQuery queries[3] = {
      {"numODBCdtsrc", count, sizeof count, platform::ConfigReadResult::kNoValue},
      {name, definition_text, sizeof definition_text, platform::ConfigReadResult::kNoValue},
      {"gsv_num16", num16_text, sizeof num16_text, platform::ConfigReadResult::kNoValue},
  };
  platform::config_read_several(queries, 3);
  *num16 = queries[2].result == platform::ConfigReadResult::kOk && decimal_value(num16_text) == 1;
  if (queries[0].result != platform::ConfigReadResult::kOk) {
    sub_regread(queries[0].name, count, sizeof count);
    return 0;
  }
  if (group < 0 || group >= decimal_value(count)) return 0;
  if (queries[1].result != platform::ConfigReadResult::kOk) {
    sub_regread(queries[1].name, definition_text, sizeof definition_text);
    return 0;
  }
  DataSourceDefinition definition;
  if (!parse_datasource_definition(definition_text, &definition)) return 0;
  return definition.connections;
}

// Parses the text and checks its group; logs why it cannot run and gives
// the reason in *reason. *num16 as configured_connections gives it.
bool parse_and_check(const char* text, ParsedRequest* request, int* group, bool* num16,
                     stats::Refusal* reason) {
  if (!parse_request(text, request)) {
    GS_FILE_LOG(GS_ERROR, "data broken\n");
    *reason = stats::Refusal::kDataBroken;
    return false;
  }
  if (!group_field_valid(request->group)) {
    GS_LOG(GS_ERROR, "Group number (%s) is not a number\n",
           baseutil::log_text(request->group).c_str());
    *reason = stats::Refusal::kBadGroup;
    return false;
  }
  *group = decimal_value(request->group.c_str());
  if (configured_connections(*group, num16) <= 0) {
    GS_LOG(GS_ERROR, "No ODBC connection configured for group %s\n",
           baseutil::log_text(request->group).c_str());
    *reason = stats::Refusal::kNoGroup;
    return false;
  }
  return true;
}

// Appends `value` (length bytes, then a separator) to the row; false when the
// row would pass 8191 characters.
bool append_value(char* row, std::size_t* length, const char* value, std::size_t value_length,
                  bool separator) {
  std::size_t needed = value_length + (separator ? 1 : 0);
  if (*length + needed > static_cast<std::size_t>(kRowTextMax)) return false;
  std::memcpy(row + *length, value, value_length);
  *length += value_length;
  if (separator) row[(*length)++] = ',';
  row[*length] = '\0';
  return true;
}

// Longest text of a NUM value that the bridge reads; a longer one fails.
constexpr int kNumberTextMax = 511;

// Writes `number` into `out` as signed decimal text; returns its length.
std::size_t decimal_text(std::int64_t number, char (&out)[24]) {
  const std::to_chars_result end = std::to_chars(out, out + sizeof out - 1, number);
  *end.ptr = '\0';
  return static_cast<std::size_t>(end.ptr - out);
}

// Reads a NUM column into `out` as signed decimal text and returns its
// length: the full 64-bit value, or with num16 the 16-bit reading into a
// cleared 32-bit integer (0 to 65535). The full value is read as the
// column's text and converted here, since the drivers' own 64-bit
// conversion does not report values that do not fit. Returns -1 when the
// column cannot be read or its value does not fit 64 bits.
int read_number(int connection, int column, bool num16, char (&out)[24]) {
  if (num16) {
    std::int32_t number = 0;
    if (sub_getdata(connection, column, 2, &number, sizeof number) < 0) return -1;
    return static_cast<int>(decimal_text(number, out));
  }
  // One character more than the longest accepted text shows a longer one
  // even when the driver does not give the whole length. As with CHAR
  // columns, the buffer is bounded by terminators instead of being cleared.
  char text[kNumberTextMax + 2];
  text[0] = '\0';
  const int full = sub_getdata(connection, column, 1, text, sizeof text);
  if (full < 0 || full > kNumberTextMax) return -1;
  text[kNumberTextMax + 1] = '\0';
  if (full > 0) text[full] = '\0';
  if (std::strlen(text) > kNumberTextMax) return -1;
  std::int64_t number = 0;
  if (!number_from_text(text, &number)) return -1;
  return static_cast<int>(decimal_text(number, out));
}

// Builds the text of the current row into `row`. False after a failed
// column, with its error line written.
bool build_row(int connection, const std::string& types, bool num16, char* row) {
  std::size_t length = 3;
  std::memcpy(row, "OK:", 4);
  std::size_t n = types.size();
  // A text value is read whole in one call into a buffer one character
  // larger than the row could still take, so a value too long for the row
  // is seen as such instead of being cut.
  char text[kRowTextMax + 2];
  for (std::size_t j = 1; j <= n; ++j) {
    const int column = static_cast<int>(j);
    const bool separator = j < n;
    char type = types[j - 1];
    char number_text[24];
    const char* value = "";
    std::size_t value_length = 0;
    if (type == '0') {
      const int number_length = read_number(connection, column, num16, number_text);
      if (number_length < 0) {
        GS_LOG(GS_ERROR, "NUM  : ERROR\n");
        return false;
      }
      value = number_text;
      value_length = static_cast<std::size_t>(number_length);
    } else if (type == '1') {
      const std::size_t used = length + (separator ? 1 : 0);
      const std::size_t room = used < static_cast<std::size_t>(kRowTextMax)
                                   ? static_cast<std::size_t>(kRowTextMax) - used
                                   : 0;
      // The driver ends the text with a NUL, and writes nothing for a NULL
      // value; the buffer is not cleared beforehand (it is 8 KB per column
      // and row). The two terminators set after the call bound the text
      // even for a driver that leaves none.
      text[0] = '\0';
      const int full = sub_getdata(connection, column, 1, text, static_cast<int>(room + 2));
      if (full < 0) {
        GS_LOG(GS_ERROR, "CHAR : ERROR\n");
        return false;
      }
      text[room + 1] = '\0';
      if (static_cast<std::size_t>(full) <= room) text[full] = '\0';
      value = text;
      value_length = std::strlen(text);
      // full is the driver's whole length when it knows it (0 otherwise).
      if (static_cast<std::size_t>(full) > room || value_length > room) {
        GS_LOG(GS_ERROR, "DB read buffer overflow\n");
        return false;
      }
    }
    if (!append_value(row, &length, value, value_length, separator)) {
      GS_LOG(GS_ERROR, "DB read buffer overflow\n");
      return false;
    }
  }
  return true;
}

// Sends the rows of the executed statement and the final frame, and
// releases the connection (release_connection). The frames go out gathered
// in a ReplyBuffer, a few tens of kilobytes per send. The connection is
// released once every row has been read, before the last frames are sent:
// the statement's release then never runs beside the client's next request,
// and a request waiting for the connection gets it one send earlier.
void send_rows(int connection, int group, const std::string& types, bool num16,
               int reply_sock) {
  ReplyBuffer replies(reply_sock);
  bool ng = false;
  if (!types.empty()) {
    GS_LOG(GS_NORMAL, "SQL result get start\n");
    char row[kRowTextMax + 1];
    while (sub_getnblock(connection) == 0) {
      if (!build_row(connection, types, num16, row)) {
        ng = true;
        break;
      }
      // GS_LOG leaves its arguments unevaluated when the line is not written.
      GS_LOG(GS_NORMAL, "sending: %s\n", baseutil::log_text(row).c_str());
      // A client that stopped taking the reply gets no more rows.
      if (!replies.add(row)) {
        release_connection(connection, group);
        return;
      }
    }
    char state[6] = {};
    if (!ng && sub_getstate(connection, state, sizeof state, nullptr) < 0) {
      // The fetch failed: the rows so far are not the whole result.
      GS_LOG(GS_ERROR, "SQL fetch error %s\n", state);
      ng = true;
    }
  }
  const char* final_frame = ng ? "NG" : "OK;";
  if (ng) GS_LOG(GS_NORMAL, "sending: %s\n", "NG");
  replies.add(final_frame);
  release_connection(connection, group);
  replies.flush();
  stats::reply_sent(final_frame);
  if (!ng) GS_LOG(GS_NORMAL, "sending OK; to client\n");
}

}  // namespace

bool request_can_run(const char* text, stats::Refusal* reason) {
  ParsedRequest request;
  int group = 0;
  bool num16 = false;
  stats::Refusal why = stats::Refusal::kDataBroken;
  const bool runs = parse_and_check(text, &request, &group, &num16, &why);
  if (!runs && reason != nullptr) *reason = why;
  return runs;
}

namespace {

// execute_request for a client's request of `kind` (counted once its text
// has passed the checks, else counted as refused), or for the flush loop
// (kind nullptr: nothing counted).
ExecuteResult execute(const char* text, int reply_sock, const stats::Request* kind) {
  GS_LOG(GS_NORMAL, "process SQL : %s\n", baseutil::log_text(text).c_str());
  ParsedRequest request;
  int group = 0;
  bool num16 = false;
  stats::Refusal reason = stats::Refusal::kDataBroken;
  if (!parse_and_check(text, &request, &group, &num16, &reason)) {
    if (kind != nullptr) stats::request_refused(reason);
    return ExecuteResult::kFailed;
  }
  if (kind != nullptr) stats::count_request(*kind);
  GS_LOG(GS_NORMAL, "SQL data = (%s), (%s), (%s), (%s)\n",
         baseutil::log_text(request.command).c_str(), baseutil::log_text(request.types).c_str(),
         baseutil::log_text(request.group).c_str(), baseutil::log_text(request.sql).c_str());
  int connection = reserve_connection(group);
  if (connection < 0) {
    // Every connection of the group stayed busy (or lost) for the whole wait.
    GS_LOG(GS_ERROR, "Fatal Eror : **** ODBC logon failure **** \n");
    return ExecuteResult::kFailedTransient;
  }
  GS_LOG(GS_NORMAL, "ODBC database lookup end. ndb=%d\n", connection);
  if (sub_SQLalloc(connection, request.sql.c_str()) != 0) {
    GS_LOG(GS_ERROR, "SQL Alloc error\n");
    const ExecuteResult result = statement_failure(connection);
    release_connection(connection, group);
    return result;
  }
  if (reply_sock < 0) {
    GS_LOG(GS_NORMAL, "Process SQL done, because cs=%d\n", reply_sock);
    release_connection(connection, group);
    return ExecuteResult::kExecuted;
  }
  send_rows(connection, group, request.types, num16, reply_sock);
  GS_LOG(GS_NORMAL, "SQL processing Done\n");
  return ExecuteResult::kExecuted;
}

}  // namespace

ExecuteResult execute_request(const char* text, int reply_sock) {
  return execute(text, reply_sock, nullptr);
}

bool handle_request(int sock, int whole_size) {
  // The header, and with it the text when the whole request is known to be
  // queued.
  char received[framing::kFourByteHeaderSize + kRequestMax];
  const bool whole = whole_size >= framing::kFourByteHeaderSize &&
                     whole_size <= framing::kFourByteHeaderSize + kRequestMax;
  const int first_read = whole ? whole_size : framing::kFourByteHeaderSize;
  if (sub_recv(sock, received, first_read) != 0) {
    GS_LOG(GS_ERROR, "Data receive error\n");
    stats::broken_request();
    return false;
  }
  std::int32_t length =
      framing::get_four_byte_header(reinterpret_cast<const unsigned char*>(received));
  GS_LOG(GS_NORMAL, "Received %d bytes. Data Size = %d\n", framing::kFourByteHeaderSize, length);
  if (length < 0 || length > kRequestMax) {
    GS_LOG(GS_ERROR, "Data length check error. maxsize=%d\n", kRequestMax);
    stats::broken_request();
    return false;
  }
  char text[kRequestMax + 1];
  std::memset(text, 0, sizeof text);
  const int already = first_read - framing::kFourByteHeaderSize;
  std::memcpy(text, received + framing::kFourByteHeaderSize,
              static_cast<std::size_t>(std::min(already, static_cast<int>(length))));
  if (already < length && sub_recv(sock, text + already, length - already) != 0) {
    GS_LOG(GS_ERROR, "Data receive error\n");
    stats::broken_request();
    return false;
  }
  const std::size_t text_length = static_cast<std::size_t>(length);
  GS_LOG(GS_NORMAL, "Received data = (%s)\n", baseutil::log_text(text, text_length).c_str());
  stats::request_received();

  int write_cache = 0;
  if (!read_setting_number("WriteCashe", &write_cache)) {
    stats::request_refused(stats::Refusal::kNoSetting);
    reply(sock, "NG");
    return false;
  }

  const bool select = std::strncmp(text, "SELECT", 6) == 0;
  const bool write = !select && std::strncmp(text, "WRITE", 5) == 0;
  const char* nul = static_cast<const char*>(std::memchr(text, '\0', text_length));
  if ((select || write) && nul != nullptr) {
    // The statement would end at the NUL: what ran would not be what was
    // sent.
    GS_LOG(GS_ERROR, "Data holds a NUL byte at offset %d\n", static_cast<int>(nul - text));
    stats::request_refused(stats::Refusal::kNulByte);
    reply(sock, "NG");
  } else if (select) {
    GS_LOG(GS_NORMAL, "SELECT command detected. cashe = false\n");
    const stats::Request kind = stats::Request::kSelect;
    if (execute(text, sock, &kind) != ExecuteResult::kExecuted) {
      apply_bad_data_rule(FailedText::kDirectSelect, text);
      reply(sock, "NG");
    }
  } else if (write) {
    GS_LOG(GS_NORMAL, "WRITE command detected\n");
    if (write_cache == 1 && !cacheable_text(text)) {
      // A backup holds one text per line: a text with a line end runs now.
      GS_LOG(GS_NORMAL, "Data holds a line end. cashe = false\n");
      write_cache = 0;
    }
    if (write_cache == 1) {
      GS_LOG(GS_NORMAL, "Write Data Cashe Enabled.\n");
      // A text that can never run is refused now, while the client can
      // still be told, instead of holding a slot and the flush loop.
      stats::Refusal reason = stats::Refusal::kDataBroken;
      if (!request_can_run(text, &reason)) {
        stats::request_refused(reason);
        reply(sock, "NG");
      } else {
        stats::count_request(stats::Request::kWriteCached);
        if (cache_store(text) >= 0) {
          GS_LOG(GS_NORMAL, "Sending OK to the client\n");
          reply(sock, "OK;");
        } else {
          reply(sock, "NG");
        }
      }
    } else {
      GS_LOG(GS_NORMAL, "Write Data Cashe Disabled.\n");
      const stats::Request kind = stats::Request::kWriteDirect;
      if (execute(text, sock, &kind) != ExecuteResult::kExecuted) {
        apply_bad_data_rule(FailedText::kDirectWrite, text);
        reply(sock, "NG");
      }
    }
  } else {
    GS_LOG(GS_NORMAL, "Unknown command detected\n");
    stats::count_request(stats::Request::kUnknown);
    reply(sock, "NG");
  }
  return true;
}

}  // namespace gatesrv
