// A connected local stream socket whose peer has sent the given bytes and
// closed its sending side, for the frame-reading fuzz targets.
//
// Thread-safety: one StreamSocket belongs to one call of a fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzenv {

class StreamSocket {
 public:
  // Aborts when the socket pair cannot be made or the bytes cannot be queued
  // (inputs are kept far below the socket buffer).
  StreamSocket(const std::uint8_t* data, std::size_t size);
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // The receiving end.
  int fd() const { return reader_; }

 private:
  int reader_ = -1;
  int writer_ = -1;
};

}  // namespace fuzzenv
