// Both framings: header coding and whole frames over a real socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framing/five_digit_frame.h"
#include "framing/four_byte_frame.h"
#include "testsupport/config_env.h"
#include "testsupport/loopback.h"

namespace {

// Checks both framings for exact header bytes, round trips, refused lengths and streams cut short.
// The socket tests write into end a of a connected local pair and receive from end b, and the
// destructor closes whichever ends were opened. Raw header bytes are sent where a test needs a
// frame that the sending functions would not produce. Steps within a test share one stream, so
// each must leave it at a frame boundary for the next.
struct SocketPair {
  int a = -1, b = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      a = fds[0];
      b = fds[1];
    }
  }
  ~SocketPair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
};

TEST(FramingFourByte, HeaderIsSignedNetworkOrder) {
  struct Case {
    std::int32_t length;
    unsigned char bytes[4];
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {1024, {0, 0, 4, 0}},
      {0x01020304, {1, 2, 3, 4}},
      {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
      {2147483647, {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    unsigned char out[4];
    framing::put_four_byte_header(c.length, out);
    EXPECT_EQ(0, std::memcmp(out, c.bytes, 4)) << c.length;
    EXPECT_EQ(c.length, framing::get_four_byte_header(c.bytes));
  }
  // The explicit length 7 is needed because the literal starts with NUL bytes, at which a plain C
  // string would end.
  EXPECT_EQ(std::string("\0\0\0\3OK;", 7), framing::four_byte_frame("OK;"));
}

TEST(FramingFourByte, RoundTripAndRefusals) {
  testsupport::ConfigEnv env;
  SocketPair pair;
  ASSERT_GE(pair.a, 0);
  std::string text(1024, 'x');
  ASSERT_EQ(0, framing::send_four_byte_frame(pair.a, text));
  ASSERT_EQ(0, framing::send_four_byte_frame(pair.a, ""));
  // One byte more than the 1024 limit, for the NUL; the largest accepted text therefore fills the
  // buffer exactly.
  char buffer[1025];
  EXPECT_EQ(1024, framing::recv_four_byte_frame(pair.b, buffer, sizeof buffer, 1024));
  EXPECT_EQ(text, std::string(buffer));
  EXPECT_EQ(0, framing::recv_four_byte_frame(pair.b, buffer, sizeof buffer, 1024));
  // The empty frame must still write its terminator, over the 'x' left by the frame before.
  EXPECT_EQ('\0', buffer[0]);

  // 1025 and a negative length are refused before any text is read.
  for (std::int32_t length : {1025, -1}) {
    unsigned char header[4];
    framing::put_four_byte_header(length, header);
    // Only the header goes out, so the refusal leaves nothing behind and the second length starts
    // at a frame boundary.
    ASSERT_TRUE(testsupport::send_all(pair.a, std::string(reinterpret_cast<char*>(header), 4)));
    EXPECT_EQ(framing::kFrameLengthRefused,
              framing::recv_four_byte_frame(pair.b, buffer, sizeof buffer, 1024));
  }
  // A text cut short by the peer's close is a receive error.
  ASSERT_TRUE(testsupport::send_all(pair.a, std::string("\0\0\0\x05" "abc", 7)));
  ::shutdown(pair.a, SHUT_WR);
  EXPECT_EQ(framing::kFrameReceiveError,
            framing::recv_four_byte_frame(pair.b, buffer, sizeof buffer, 1024));
}

// The buffered reader returns the same frames whatever the stream's pieces:
// headers and texts split across sends, many frames in one receive, more
// bytes than its buffer holds, then a refused length and a cut frame.
TEST(FramingFourByte, BufferedReaderFollowsTheStreamInAnyPieces) {
  std::vector<std::string> texts;
  std::string stream;
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 96 and the letter changes with each frame, so a reader that slips out
    // of step returns a wrong size or text.
    texts.push_back(std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)));
  }
  texts.push_back(std::string(9000, 'z'));
  texts.push_back("OK;");
  for (const std::string& text : texts) stream += framing::four_byte_frame(text);
  // Single bytes split every header, 7 lets the cuts drift across headers and texts, and 70000
  // exceeds the 65536 bytes the reader takes in one receive.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{70000}}) {
    SCOPED_TRACE(piece);
    SocketPair pair;
    ASSERT_GE(pair.a, 0);
    // The stream is about 164 KB, more than the socket may hold unread, so sending it all before
    // reading could block for good.
    std::thread sender([&] {
      for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (!testsupport::send_all(pair.a, stream.substr(at, piece))) break;
      }
      unsigned char header[4];
      // 10001 is one above the limit given to next(), while the buffer of 10001 bytes has room for
      // 10000 and the NUL.
      framing::put_four_byte_header(10001, header);
      testsupport::send_all(pair.a, std::string(reinterpret_cast<char*>(header), 4));
    });
    framing::FourByteFrameReader reader(pair.b);
    std::vector<char> buffer(10001);
    for (const std::string& text : texts) {
      ASSERT_EQ(static_cast<int>(text.size()), reader.next(buffer.data(), 10001, 10000));
      // Building the string up to the first NUL also checks that the terminator stands right after
      // the text.
      ASSERT_EQ(text, std::string(buffer.data()));
    }
    EXPECT_EQ(framing::kFrameLengthRefused, reader.next(buffer.data(), 10001, 10000));
    sender.join();
  }
  SocketPair pair;
  ASSERT_TRUE(testsupport::send_all(pair.a, std::string("\0\0\0\x05" "abc", 7)));
  ::shutdown(pair.a, SHUT_WR);
  framing::FourByteFrameReader reader(pair.b);
  char buffer[16];
  EXPECT_EQ(framing::kFrameReceiveError, reader.next(buffer, sizeof buffer, 15));
}

TEST(FramingFiveDigit, HeaderConversion) {
  struct Case {
    const char* header;
    int value;
  } cases[] = {
      {"00009", 9}, {"00002", 2}, {"99999", 99999}, {"  12x", 12}, {"abcde", 0},
      {"-0005", 0}, {"00000", 0}, {"01024", 1024}, {"\t\t003", 3}, {"12 34", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, framing::get_five_digit_header(c.header)) << c.header;
  char out[5];
  EXPECT_TRUE(framing::put_five_digit_header(9, out));
  EXPECT_EQ("00009", std::string(out, 5));
  EXPECT_FALSE(framing::put_five_digit_header(100000, out));
  EXPECT_FALSE(framing::put_five_digit_header(-1, out));
  EXPECT_EQ("00009QUIT_PROC", framing::five_digit_frame("QUIT_PROC"));
  // 100000 bytes would need a sixth digit, so no frame is built.
  EXPECT_EQ("", framing::five_digit_frame(std::string(100000, 'a')));
}

TEST(FramingFiveDigit, RoundTripAndRefusals) {
  testsupport::ConfigEnv env;
  SocketPair pair;
  ASSERT_GE(pair.a, 0);
  ASSERT_EQ(0, framing::send_five_digit_frame(pair.a, "QUIT_PROC"));
  char buffer[16];
  EXPECT_EQ(9, framing::recv_five_digit_frame(pair.b, buffer, sizeof buffer));
  EXPECT_STREQ("QUIT_PROC", buffer);
  EXPECT_EQ(-1, framing::send_five_digit_frame(pair.a, std::string(100000, 'a')));
  // 16 characters need 17 bytes with the NUL, one more than the buffer has. No text is sent, so
  // the stream is still in step after the refusal.
  ASSERT_TRUE(testsupport::send_all(pair.a, "00016"));
  EXPECT_EQ(-2, framing::recv_five_digit_frame(pair.b, buffer, sizeof buffer));
  // Four of the five header bytes, then the end of the stream: an error already in the header.
  ASSERT_TRUE(testsupport::send_all(pair.a, "0000"));
  ::shutdown(pair.a, SHUT_WR);
  EXPECT_EQ(-1, framing::recv_five_digit_frame(pair.b, buffer, sizeof buffer));
}

// A text longer than the buffer keeps its first capacity - 1 bytes and is
// read to its end, so the next frame on the stream is received intact.
TEST(FramingFiveDigit, OversizedTextIsCutAndTheStreamStaysInStep) {
  testsupport::ConfigEnv env;
  SocketPair pair;
  ASSERT_GE(pair.a, 0);
  const std::string long_text = std::string(3000, 'x') + "END";
  // The long text goes without a header of its own, because recv_five_digit_text is told the
  // length by its caller; a correct frame follows directly.
  ASSERT_TRUE(testsupport::send_all(pair.a, long_text + "00002OK"));
  char buffer[11];
  // With no zero bytes beforehand, the NUL at index 10 can only come from the receiver.
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(10, framing::recv_five_digit_text(pair.b, static_cast<int>(long_text.size()), buffer,
                                              sizeof buffer));
  EXPECT_STREQ("xxxxxxxxxx", buffer);
  EXPECT_EQ(2, framing::recv_five_digit_frame(pair.b, buffer, sizeof buffer));
  EXPECT_STREQ("OK", buffer);
  // A short text fits whole; a text cut by the peer's close is an error.
  ASSERT_TRUE(testsupport::send_all(pair.a, "abc"));
  EXPECT_EQ(3, framing::recv_five_digit_text(pair.b, 3, buffer, sizeof buffer));
  EXPECT_STREQ("abc", buffer);
  // 16 of 20 announced bytes arrive: 10 are stored, then the drain of the other 10 finds 6, so the
  // error comes after the buffer was filled.
  ASSERT_TRUE(testsupport::send_all(pair.a, "abcdefghijklmnop"));
  ::shutdown(pair.a, SHUT_WR);
  EXPECT_EQ(-1, framing::recv_five_digit_text(pair.b, 20, buffer, sizeof buffer));
}

}  // namespace
