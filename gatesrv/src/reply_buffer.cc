// Gathering reply frames into sends of up to 32 KB.
#include "reply_buffer.h"

#include <cstring>

#include "framing/four_byte_frame.h"

namespace gatesrv {

bool ReplyBuffer::send(std::string_view bytes) {
  if (sock_ < 0 || stalled_) return !stalled_;
  // A client that closed is found out by the next request's receive, as
  // with one send per frame; only a stalled client ends the reply here.
  stalled_ = send_reply_bytes(sock_, bytes, progress_) == ReplySend::kStalled;
  return !stalled_;
}

bool ReplyBuffer::add(std::string_view text) {
  const std::size_t frame_size = framing::kFourByteHeaderSize + text.size();
  if (used_ + frame_size > kCapacity && !flush()) return false;
  if (frame_size > kCapacity) {
    // Larger than the whole buffer (never for the rows of this server): alone.
    return send(framing::four_byte_frame(text));
  }
  framing::put_four_byte_header(static_cast<std::int32_t>(text.size()),
                                reinterpret_cast<unsigned char*>(data_ + used_));
  std::memcpy(data_ + used_ + framing::kFourByteHeaderSize, text.data(), text.size());
  used_ += frame_size;
  return !stalled_;
}

bool ReplyBuffer::flush() {
  const std::size_t size = used_;
  used_ = 0;
  return size == 0 ? !stalled_ : send(std::string_view(data_, size));
}

}  // namespace gatesrv
