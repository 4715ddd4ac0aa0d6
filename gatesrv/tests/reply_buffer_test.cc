// Gathered reply frames: the same bytes as one send per frame, in sends of at
// most the buffer's size, each holding whole frames, the last at the flush.
// A SOCK_SEQPACKET pair keeps every send a message of its own, so the sends
// can be counted.
#include "reply_buffer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "framing/four_byte_frame.h"

namespace {

std::vector<std::string> sends_of(const std::vector<std::string>& texts) {
  int pair[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair));
  int size = 1 << 20;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  {
    gatesrv::ReplyBuffer replies(pair[0]);
    for (const std::string& text : texts) EXPECT_TRUE(replies.add(text));
    EXPECT_TRUE(replies.flush());
    EXPECT_TRUE(replies.flush());  // nothing left: no empty send
  }
  close(pair[0]);
  std::vector<std::string> sends;
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t n = recv(pair[1], buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    sends.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
  close(pair[1]);
  return sends;
}

TEST(ReplyBuffer, SameBytesInFewWholeFrameSends) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::size_t sends;
  };
  std::vector<std::string> rows;
  for (int i = 0; i < 100; ++i) rows.push_back("OK:" + std::string(997, 'a' + i % 26));
  rows.push_back("OK;");
  std::vector<std::string> longest(5, "OK:" + std::string(8188, 'w'));  // 8195-byte frames
  longest.push_back("NG");
  const Case cases[] = {
      {"a single final frame", {"OK;"}, 1},
      {"one row and the end", {"OK:42,item42", "OK;"}, 1},
      // 1004-byte frames: 32 fit in 32 KB, so 101 frames take 4 sends.
      {"a hundred rows", rows, 4},
      // Longest rows: 3 fit in 32 KB (24,585 bytes), the fourth starts a send.
      {"rows of the greatest length", longest, 2},
      {"an empty text", {""}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected;
    for (const std::string& text : c.texts) expected += framing::four_byte_frame(text);
    std::vector<std::string> sends = sends_of(c.texts);
    std::string got;
    for (const std::string& send : sends) {
      EXPECT_LE(send.size(), 32u * 1024u);
      got += send;
    }
    EXPECT_EQ(expected, got);
    EXPECT_EQ(c.sends, sends.size());
  }
}

}  // namespace
