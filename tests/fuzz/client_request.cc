// Fuzz target of the bridge's client request path up to execution: the
// session's frame receive, the request classification and the write cache
// (gatesrv::handle_request with WriteCashe 1), and the request parser that
// every SELECT and cached WRITE goes through before it is executed. The
// input is the client's byte stream. A SELECT is not handed to
// handle_request, which would execute it; its text is parsed as the
// execution would parse it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "datasource_definition.h"
#include "framing/four_byte_frame.h"
#include "fuzz_env.h"
#include "request_parser.h"
#include "request_processing.h"
#include "stream_socket.h"
#include "write_cache.h"

namespace {

// The text of the first frame as the session would hold it (NUL-padded to
// 1025 bytes); false when the header is missing or the length is refused.
bool first_text(const std::uint8_t* data, std::size_t size, char* text) {
  std::memset(text, 0, gatesrv::kRequestMax + 1);
  if (size < 4) return false;
  std::int32_t length = framing::get_four_byte_header(data);
  if (length < 0 || length > gatesrv::kRequestMax) return false;
  std::size_t available = size - 4 < static_cast<std::size_t>(length) ? size - 4 : length;
  std::memcpy(text, data + 4, available);
  return true;
}

void parse(const char* text) {
  gatesrv::ParsedRequest request;
  if (gatesrv::parse_request(text, &request)) {
    gatesrv::decimal_value(request.group.c_str());
    std::size_t total = request.command.size() + request.types.size() + request.group.size() +
                        request.sql.size();
    if (total > std::strlen(text)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool configured = [] {
    fuzzenv::write_config("WriteCashe=1\nStoreBadData=0\nsavedata=" + fuzzenv::folder() + "\n");
    return true;
  }();
  (void)configured;
  if (size > 65536) return 0;
  char text[gatesrv::kRequestMax + 1];
  bool framed = first_text(data, size, text);
  if (framed) parse(text);
  if (framed && std::strncmp(text, "SELECT", 6) == 0) return 0;
  gatesrv::cache_clear();
  fuzzenv::StreamSocket peer(data, size);
  gatesrv::handle_request(peer.fd());
  return 0;
}
