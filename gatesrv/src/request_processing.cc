// Request processing of a client session: the four-byte framed request, its
// classification into SELECT, WRITE and unknown requests, direct execution
// with row encoding, caching of WRITE requests and the replies.
#include "request_processing.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "backup_writer.h"
#include "client_access.h"
#include "connection_wait.h"
#include "datasource_definition.h"
#include "dblink.h"
#include "framing/four_byte_frame.h"
#include "gatesrv_log.h"
#include "request_parser.h"
#include "tcplink.h"
#include "write_cache.h"

namespace gatesrv {
namespace {

// A request waits at most 600 polling intervals of 100 ms (one minute) for a
// connection of its group, in arrival order (connection_wait.h).
constexpr int kLookupAttempts = 600;
constexpr auto kLookupPause = std::chrono::milliseconds(100);

}  // namespace

int reserve_connection(int group) {
  return acquire_connection(group, kLookupAttempts * kLookupPause, kLookupPause);
}

namespace {

// False when the client accepted nothing for the reply limit.
bool reply(int sock, const char* text) { return send_reply(sock, text) != ReplySend::kStalled; }

// The bad-data rule for a direct request that could not be executed.
void apply_bad_data_rule(const char* text, const char* flag2_line) {
  char value[512];
  int flag = 0;
  if (sub_regread("StoreBadData", value, sizeof value) != 0) {
    GS_LOG(GS_ERROR, "Registry key %s not found\n", "StoreBadData");
  } else {
    flag = decimal_value(value);
  }
  if (flag == 2) {
    GS_LOG(GS_ERROR, "%s", flag2_line);
    write_bad_data(text);
  } else {
    GS_LOG(GS_ERROR, "Flag=default : SQL processing failure\n");
  }
}

// Appends `value` (and a separator) to the row; false when the row would pass
// 8191 characters.
bool append_value(char* row, std::size_t* length, const char* value, bool separator) {
  std::size_t value_length = std::strlen(value);
  std::size_t needed = value_length + (separator ? 1 : 0);
  if (*length + needed > static_cast<std::size_t>(kRowTextMax)) return false;
  std::memcpy(row + *length, value, value_length);
  *length += value_length;
  if (separator) row[(*length)++] = ',';
  row[*length] = '\0';
  return true;
}

// Builds the text of the current row into `row`. False after a failed
// column, with its error line written.
bool build_row(int connection, const std::string& types, char* row) {
  std::size_t length = 3;
  std::memcpy(row, "OK:", 4);
  std::size_t n = types.size();
  for (std::size_t j = 1; j <= n; ++j) {
    char type = types[j - 1];
    char number_text[16];
    char text[1024];
    const char* value = "";
    if (type == '0') {
      std::int32_t number = 0;
      if (sub_getdata(connection, static_cast<int>(j), 2, &number, 4) < 0) {
        GS_LOG(GS_ERROR, "NUM  : ERROR\n");
        return false;
      }
      std::snprintf(number_text, sizeof number_text, "%d", number);
      value = number_text;
    } else if (type == '1') {
      std::memset(text, 0, sizeof text);
      if (sub_getdata(connection, static_cast<int>(j), 1, text, sizeof text) < 0) {
        GS_LOG(GS_ERROR, "CHAR : ERROR\n");
        return false;
      }
      value = text;
    }
    if (!append_value(row, &length, value, j < n)) {
      GS_LOG(GS_ERROR, "DB read buffer overflow\n");
      return false;
    }
  }
  return true;
}

}  // namespace

int execute_request(const char* text, int reply_sock) {
  GS_LOG(GS_NORMAL, "process SQL : %s\n", text);
  ParsedRequest request;
  if (!parse_request(text, &request)) {
    GS_FILE_LOG(GS_ERROR, "data broken\n");
    return -1;
  }
  GS_LOG(GS_NORMAL, "SQL data = (%s), (%s), (%s), (%s)\n", request.command.c_str(),
         request.types.c_str(), request.group.c_str(), request.sql.c_str());
  int group = decimal_value(request.group.c_str());
  int connection = reserve_connection(group);
  if (connection < 0) {
    GS_LOG(GS_ERROR, "Fatal Eror : **** ODBC logon failure **** \n");
    return -1;
  }
  GS_LOG(GS_NORMAL, "ODBC database lookup end. ndb=%d\n", connection);
  if (sub_SQLalloc(connection, request.sql.c_str()) != 0) {
    GS_LOG(GS_ERROR, "SQL Alloc error\n");
    release_connection(connection, group);
    return -1;
  }
  if (reply_sock < 0) {
    GS_LOG(GS_NORMAL, "Process SQL done, because cs=%d\n", reply_sock);
    release_connection(connection, group);
    return 0;
  }
  if (!request.types.empty()) {
    GS_LOG(GS_NORMAL, "SQL result get start\n");
    char row[kRowTextMax + 1];
    while (sub_getnblock(connection) == 0) {
      bool ok = build_row(connection, request.types, row);
      const char* out = ok ? row : "NG";
      GS_LOG(GS_NORMAL, "sending: %s\n", out);
      bool accepted = reply(reply_sock, out);
      if (!ok || !accepted) {
        release_connection(connection, group);
        GS_LOG(GS_NORMAL, "SQL processing Done\n");
        return 0;
      }
    }
  }
  reply(reply_sock, "OK;");
  GS_LOG(GS_NORMAL, "sending OK; to client\n");
  release_connection(connection, group);
  GS_LOG(GS_NORMAL, "SQL processing Done\n");
  return 0;
}

bool handle_request(int sock) {
  unsigned char header[framing::kFourByteHeaderSize];
  if (sub_recv(sock, reinterpret_cast<char*>(header), framing::kFourByteHeaderSize) != 0) {
    GS_LOG(GS_ERROR, "Data receive error\n");
    return false;
  }
  std::int32_t length = framing::get_four_byte_header(header);
  GS_LOG(GS_NORMAL, "Received %d bytes. Data Size = %d\n", framing::kFourByteHeaderSize, length);
  if (length < 0 || length > kRequestMax) {
    GS_LOG(GS_ERROR, "Data length check error. maxsize=%d\n", kRequestMax);
    return false;
  }
  char text[kRequestMax + 1];
  std::memset(text, 0, sizeof text);
  if (sub_recv(sock, text, length) != 0) {
    GS_LOG(GS_ERROR, "Data receive error\n");
    return false;
  }
  GS_LOG(GS_NORMAL, "Received data = (%s)\n", text);

  char value[512];
  if (sub_regread("WriteCashe", value, sizeof value) != 0) {
    GS_LOG(GS_ERROR, "Registry key %s not found\n", "WriteCashe");
    reply(sock, "NG");
    return false;
  }
  int write_cache = decimal_value(value);

  if (std::strncmp(text, "SELECT", 6) == 0) {
    GS_LOG(GS_NORMAL, "SELECT command detected. cashe = false\n");
    if (execute_request(text, sock) < 0) {
      apply_bad_data_rule(text, "Flag=2 : SQL processing failure, error log written.\n");
      reply(sock, "NG");
    }
  } else if (std::strncmp(text, "WRITE", 5) == 0) {
    GS_LOG(GS_NORMAL, "WRITE command detected\n");
    if (write_cache == 1 && !cacheable_text(text)) {
      // A backup holds one text per line: a text with a line end runs now.
      GS_LOG(GS_NORMAL, "Data holds a line end. cashe = false\n");
      write_cache = 0;
    }
    if (write_cache == 1) {
      GS_LOG(GS_NORMAL, "Write Data Cashe Enabled.\n");
      if (cache_store(text) >= 0) {
        GS_LOG(GS_NORMAL, "Sending OK to the client\n");
        reply(sock, "OK;");
      } else {
        reply(sock, "NG");
      }
    } else {
      GS_LOG(GS_NORMAL, "Write Data Cashe Disabled.\n");
      if (execute_request(text, sock) < 0) {
        apply_bad_data_rule(text, "Flag=2 : SQL processing failure. error log written\n");
        reply(sock, "NG");
      }
    }
  } else {
    GS_LOG(GS_NORMAL, "Unknown command detected\n");
    reply(sock, "NG");
  }
  return true;
}

}  // namespace gatesrv
