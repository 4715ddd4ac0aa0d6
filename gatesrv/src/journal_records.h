// The write journal's record framing: writing a record, and reading a whole
// journal file back into records, in today's layout and in the layout of
// earlier versions. A reader resynchronises after a damaged record: every
// record starts a line with its own magic word, sequence number, length and
// checksum, and no payload holds a line end, so the next line that frames a
// whole record is where reading goes on.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gatesrv {

// The magic word that starts every record.
inline constexpr const char* kJournalMagic = "GJR1";

// One record read from a journal, in either layout.
struct JournalRecord {
  char kind = 0;  // 'N' identity, 'A' accepted, 'D' completed, 'B' moved, 'I' taken in
  // The record's sequence number: an A record's text number; for every
  // other kind the highest text number given out when it was written (0 in
  // the earlier layout, where only A and D records carry one).
  std::uint64_t seq = 0;
  std::vector<std::string> fields;  // the payload's words, unescaped
  std::string text;                 // A: the text
  std::uint64_t offset = 0;         // of its first byte in the file
  std::uint64_t end = 0;            // one past its last byte
};

// Bytes that frame no record, followed by at least one record that does.
struct DamagedRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t claimed_seq = 0;  // the seq a legible header there names, or 0
};

struct ParsedJournal {
  bool earlier_layout = false;  // records without the magic word
  std::vector<JournalRecord> records;
  std::vector<DamagedRange> damaged;
  // Bytes after the last whole record (a torn tail): offset and count.
  std::uint64_t tail_at = 0;
  std::uint64_t tail_bytes = 0;
};

// Splits a journal file into its records. A file with no whole record in
// today's layout is read in the earlier one. An empty result for non-empty
// bytes means nothing in them could be read.
ParsedJournal parse_journal(const std::string& bytes);

// One record in today's layout:
//   GJR1 <kind> <seq> <payload length> <CRC-32, 8 hex digits>\n<payload>\n
// `fields` are escaped and joined with spaces; `text` (A records) follows
// the fields with only its backslashes and line ends escaped.
std::string frame_record(char kind, std::uint64_t seq, const std::vector<std::string>& fields,
                         const std::string* text = nullptr);

// A record in the earlier layout (no magic word, A payload "<seq> <id>
// <file>" LF <text>). Kept for reading old journals and for tests of the
// upgrade.
std::string frame_earlier_record(char kind, const std::string& payload);

// CRC-32 (the polynomial of zlib and Ethernet) of `size` bytes.
std::uint32_t crc32_of(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace gatesrv
