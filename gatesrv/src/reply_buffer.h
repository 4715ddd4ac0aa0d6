// The reply of one request gathered into few sends: four-byte frames are
// appended to a buffer of 32 KB, which goes out in one send when the next
// frame would not fit and when the reply ends. The bytes on the wire are
// exactly those of one send per frame; only the number of system calls
// changes (one per buffer instead of one per row).
//
// Thread-safety: one ReplyBuffer per request, used by its session thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "client_access.h"

namespace gatesrv {

class ReplyBuffer {
 public:
  // Gathers the frames of a reply on the session socket `sock`; a negative
  // `sock` (the write cache's flush loop, which has no client) sends nothing.
  explicit ReplyBuffer(int sock) : sock_(sock) {}
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  // Appends `text` as one four-byte frame, sending the frames gathered so
  // far first when it would not fit. Returns false once the client has
  // taken no byte of the reply for gsv_reply_timeout, counted across every
  // send of the reply (send_reply_bytes); from then on nothing more is sent.
  bool add(std::string_view text);

  // Sends every gathered frame. Call it when the reply ends. Returns false
  // as add() does.
  bool flush();

 private:
  static constexpr std::size_t kCapacity = 32 * 1024;
  bool send(std::string_view bytes);

  int sock_;
  bool stalled_ = false;
  ReplyProgress progress_;
  std::size_t used_ = 0;
  char data_[kCapacity];
};

}  // namespace gatesrv
