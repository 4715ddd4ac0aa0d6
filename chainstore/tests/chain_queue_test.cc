// Tests of chq_create: the block checked byte for byte through baseutil's
// global memory exports, the log lines, and refusal of sizes out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "baseutil.h"
#include "chainstore.h"
#include "testsupport/config_env.h"

namespace {

// Appends the word low byte first by shifting, so the expected bytes don't depend on the host's
// byte order. Going through uint32_t makes -1 come out as four 0xFF bytes.
void put_le32(std::vector<unsigned char>* out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<unsigned char>(bits >> shift));
}

// The block a fresh queue must hold, written out word by word.
std::vector<unsigned char> expected_block(int count, int size, const std::vector<std::pair<int, int>>& links) {
  std::vector<unsigned char> bytes;
  for (int32_t word : {count, size, 0, 0, -1, -1}) put_le32(&bytes, word);
  for (const auto& [next, prev] : links) {
    put_le32(&bytes, next);
    put_le32(&bytes, prev);
    // chq_create writes only the header and the link words, so these zeros hold only if
    // global_alloc hands out zeroed memory.
    bytes.insert(bytes.end(), static_cast<size_t>(size), 0);
  }
  return bytes;
}

// Copies the whole block out through lock/unlock.
std::vector<unsigned char> block_bytes(void* handle) {
  // The length is taken from the handle, not computed from count and size, so a block of the wrong
  // length shows up in the caller's comparison.
  const unsigned int size = global_size(handle);
  auto* data = static_cast<const unsigned char*>(global_lock(handle));
  EXPECT_NE(data, nullptr);
  std::vector<unsigned char> bytes(data, data + size);
  EXPECT_EQ(global_unlock(handle), 0);
  return bytes;
}

struct LayoutCase {
  int count;
  int size;
  std::vector<std::pair<int, int>> links;  // (next, previous) of each element
};

// Covers the edges of the layout: no elements leaves just the 24-byte header, size 0 leaves
// elements made of links alone, and sizes 3 and 17 show that no padding is added. For 3 elements
// of 17 bytes the block is 24 + 3 * 25 = 99 bytes.
TEST(ChainQueue, BlockLayoutByteForByte) {
  testsupport::ConfigEnv env;
  const std::vector<LayoutCase> cases = {
      {0, 4, {}},
      {0, 0, {}},
      {1, 4, {{-1, -1}}},
      {1, 0, {{-1, -1}}},
      {3, 4, {{1, -1}, {2, 0}, {-1, 1}}},
      {3, 3, {{1, -1}, {2, 0}, {-1, 1}}},  // elements at offsets 24, 35, 46: unaligned words
      {3, 17, {{1, -1}, {2, 0}, {-1, 1}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + " size " + std::to_string(c.size));
    void* handle = chq_create(c.count, c.size);
    ASSERT_NE(handle, nullptr);
    const std::vector<unsigned char> want = expected_block(c.count, c.size, c.links);
    EXPECT_EQ(global_size(handle), want.size());
    EXPECT_EQ(block_bytes(handle), want);
    EXPECT_EQ(global_free(handle), nullptr);
  }
}

// The block is 24 + 3 * (4 + 8) = 60 bytes. Casting to the structs works here because a data size
// of 4 puts the elements at 24, 36 and 48, all multiples of 4.
TEST(ChainQueue, SixtyByteBlockReadThroughDeclaredLayout) {
  testsupport::ConfigEnv env;
  void* handle = chq_create(3, 4);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(global_size(handle), 60u);
  auto* base = static_cast<unsigned char*>(global_lock(handle));
  ASSERT_NE(base, nullptr);
  const auto* header = reinterpret_cast<const chq_header*>(base);
  EXPECT_EQ(header->count, 3);
  EXPECT_EQ(header->data_size, 4);
  EXPECT_EQ(header->free_head, 0);
  EXPECT_EQ(header->queue_head, CHQ_NONE);
  EXPECT_EQ(header->queue_tail, CHQ_NONE);
  // Walk the free chain forwards and back, as a queue user would.
  const auto links = [&](int i) {
    return reinterpret_cast<const chq_element_links*>(base + sizeof(chq_header) + i * (4 + 8));
  };
  std::vector<int> forward, backward;
  // The guard ends the walk after 10 steps, so a chain that loops fails the comparison below
  // instead of hanging the test.
  for (int i = header->free_head, guard = 0; i != CHQ_NONE && guard < 10; i = links(i)->next, ++guard) {
    forward.push_back(i);
  }
  // The header records no tail for the free chain, so the backward walk starts from the known last
  // index, 2.
  for (int i = 2, guard = 0; i != CHQ_NONE && guard < 10; i = links(i)->prev, ++guard) backward.push_back(i);
  EXPECT_EQ(forward, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(backward, (std::vector<int>{2, 1, 0}));
  global_unlock(handle);
  global_free(handle);
}

TEST(ChainQueue, LogsStartSizeAndCompletionUnderChainSource) {
  testsupport::ConfigEnv env;
  void* handle = chq_create(3, 4);
  ASSERT_NE(handle, nullptr);
  global_free(handle);
  // Read after global_free, so the count of three also requires that allocating, locking and
  // freeing add no lines of their own.
  const std::vector<std::string> lines = env.log_lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* messages[] = {"chq_create start", "chq_create database size = 0KB",
                            "Chain queue initialization complete"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find("*(          chain:"), std::string::npos);
    EXPECT_NE(lines[i].find(") NORML "), std::string::npos);
    const std::string tail = std::string(" : ") + messages[i];
    // Must stop the test here: the subtraction below is unsigned and would wrap on a line shorter
    // than the tail.
    ASSERT_GE(lines[i].size(), tail.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
  }
}

// The logged size is the whole block, header and links included, divided by 1024 with the
// remainder dropped. One element of 991 bytes gives 991 + 8 + 24 = 1023 and logs 0KB; 992 gives
// 1024 and logs 1KB.
TEST(ChainQueue, SizeLineTruncatesToKilobytes) {
  testsupport::ConfigEnv env;
  const struct {
    int count, size;
    const char* line;
  } cases[] = {
      {1000, 1016, "chq_create database size = 1000KB"},  // 1,024,024 bytes
      {0, 1000, "chq_create database size = 0KB"},        // 24 bytes
      {1, 1016, "chq_create database size = 1KB"},        // 1048 bytes
      {1, 991, "chq_create database size = 0KB"},         // 1023 bytes
      {1, 992, "chq_create database size = 1KB"},         // 1024 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    void* handle = chq_create(c.count, c.size);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(global_size(handle), static_cast<unsigned>(c.count * (c.size + 8) + 24));
    global_free(handle);
    const std::vector<std::string> lines = env.log_lines_with("database size");
    ASSERT_FALSE(lines.empty());
    const std::string tail = std::string(" : ") + c.line;
    // The log keeps the lines of earlier cases, so only the last match belongs to this one. The
    // min keeps the unsigned subtraction from wrapping; a line that is too short is compared whole
    // and fails.
    EXPECT_EQ(lines.back().substr(lines.back().size() - std::min(tail.size(), lines.back().size())), tail);
  }
}

TEST(ChainQueue, LastOfThousandElementsEndsTheChain) {
  testsupport::ConfigEnv env;
  void* handle = chq_create(1000, 1016);
  ASSERT_NE(handle, nullptr);
  const std::vector<unsigned char> bytes = block_bytes(handle);
  global_free(handle);
  ASSERT_EQ(bytes.size(), 1024024u);
  const auto word = [&](size_t at) {
    // The top byte is widened to uint32_t first, since shifting a promoted int by 24 could reach
    // the sign bit.
    return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                static_cast<uint32_t>(bytes[at + 3]) << 24);
  };
  // Counted and checked once at the end, which avoids a separate assertion for each of the
  // 1,016,000 data bytes.
  size_t nonzero_data = 0;
  for (int i = 0; i < 1000; ++i) {
    const size_t at = 24 + static_cast<size_t>(i) * 1024;
    ASSERT_EQ(word(at), i == 999 ? -1 : i + 1) << "element " << i;
    ASSERT_EQ(word(at + 4), i - 1) << "element " << i;
    for (size_t j = 8; j < 1024; ++j) nonzero_data += bytes[at + j] != 0;
  }
  EXPECT_EQ(nonzero_data, 0u);
}

// chq_create does its size arithmetic in 64 bits, so products that would wrap in 32 bits are still
// seen as too large: 65536 * (32768 + 8) + 24 is over INT32_MAX.
TEST(ChainQueue, RefusesOutOfRangeSizesWithErrorLine) {
  testsupport::ConfigEnv env;
  const struct {
    int count, size;
  } cases[] = {
      {-1, 4},
      {3, -1},
      {INT_MIN, INT_MIN},
      {1, INT_MAX},              // size + 8 alone overflows 32 bits
      {INT_MAX, 0},              // count * 8 overflows
      {1, INT_MAX - 24 - 8 + 1}, // total one byte over INT_MAX
      {65536, 32768},            // product overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size));
    // Lines build up across the cases, so each one is checked by the increase, which must be
    // exactly one error.
    const size_t errors_before = env.log_lines_with(") ERROR ").size();
    EXPECT_EQ(chq_create(c.count, c.size), nullptr);
    EXPECT_EQ(env.log_lines_with(") ERROR ").size(), errors_before + 1);
  }
  EXPECT_TRUE(env.log_lines_with("Chain queue initialization complete").empty());
  // The size line is logged after both range checks and before global_alloc, so its absence shows
  // that every case was refused before any allocation.
  EXPECT_TRUE(env.log_lines_with("database size").empty());
}

}  // namespace
