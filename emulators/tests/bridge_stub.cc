// The test bridge server: accept loop and the fixed replies.
#include "bridge_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "framing/four_byte_frame.h"
#include "testsupport/loopback.h"

namespace emutest {

// The address keeps port 0, so the kernel picks a free port and getsockname reads it back. If a
// step fails, port_ stays 0 and start_listening refuses to run.
BridgeStub::BridgeStub(StubReply reply, bool listen_now) : reply_(reply) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  if (listen_now) start_listening();
}

// The join comes before the closes because serve still polls listener_ and answer may still append
// to held_. After it no other thread touches held_, so the mutex is not taken here.
BridgeStub::~BridgeStub() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int sock : held_) ::close(sock);
  if (listener_ >= 0) ::close(listener_);
}

bool BridgeStub::start_listening() {
  if (listener_ < 0 || port_ == 0 || ::listen(listener_, 128) != 0) return false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

std::vector<std::string> BridgeStub::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void BridgeStub::serve() {
  // Ends when the stub goes away; each wait is short so that the end is quick.
  while (!stop_) {
    pollfd entry{listener_, POLLIN, 0};
    // A timeout or an error leads back to the test of stop_, so the destructor waits about 100 ms
    // at most when no connection is being answered.
    if (::poll(&entry, 1, 100) != 1) continue;
    int sock = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (sock < 0) continue;
    connections_.fetch_add(1);
    answer(sock);
  }
}

void BridgeStub::answer(int sock) {
  using testsupport::send_all;
  std::string header = testsupport::recv_exact(sock, 4, std::chrono::seconds(20));
  std::string text;
  if (header.size() == 4) {
    int length = framing::get_four_byte_header(reinterpret_cast<const unsigned char*>(header.data()));
    if (length > 0) text = testsupport::recv_exact(sock, static_cast<std::size_t>(length));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is stored before the reply goes out, so a client that has its reply will find
    // its text in requests(). A header cut short is stored as an empty string.
    requests_.push_back(text);
  }
  switch (reply_) {
    case StubReply::kRowsThenOk:
      if (text.rfind("SELECT", 0) == 0) {
        send_all(sock, framing::four_byte_frame("OK:1,alpha"));
        send_all(sock, framing::four_byte_frame("OK:2,beta"));
      }
      send_all(sock, framing::four_byte_frame("OK;"));
      break;
    case StubReply::kNg:
      send_all(sock, framing::four_byte_frame("NG"));
      break;
    case StubReply::kClose:
      break;
    case StubReply::kShort:
      send_all(sock, framing::four_byte_frame("OK"));
      break;
    case StubReply::kOversized: {
      std::string frame = framing::four_byte_frame(std::string(40000, 'x'));
      // The cut leaves the four header bytes and 96 of the 40000 announced.
      send_all(sock, frame.substr(0, 100));
      break;
    }
    case StubReply::kHold: {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.push_back(sock);
      // This return skips the close below; the destructor closes the socket instead.
      return;
    }
  }
  ::close(sock);
}

}  // namespace emutest
