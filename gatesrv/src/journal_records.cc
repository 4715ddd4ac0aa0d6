// Journal record framing and the resynchronising reader of journal files.
#include "journal_records.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gatesrv {
namespace {

// A header line is at most "GJR1 K <20 digits> <20 digits> <8 hex>".
constexpr std::size_t kHeaderMax = 64;
// The earlier layout's header: "K <20 digits> <8 hex>".
constexpr std::size_t kEarlierHeaderMax = 40;

// Backslash, line ends and (in fields) spaces become two-character escapes,
// so a payload is one line and its words split at single spaces.
std::string escape(const std::string& raw, bool space) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        if (space) {
          out += "\\s";
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

bool unescape(const char* data, std::size_t size, std::string* out) {
  out->clear();
  out->reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\\') {
      out->push_back(data[i]);
      continue;
    }
    if (++i == size) return false;
    switch (data[i]) {
      case '\\': out->push_back('\\'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 's': out->push_back(' '); break;
      default: return false;
    }
  }
  return true;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

bool known_kind(char kind) { return std::strchr("NADBI", kind) != nullptr && kind != '\0'; }

// The header line at `pos` (without its line end), or false when there is
// no line end within `limit` bytes.
bool header_at(const std::string& bytes, std::size_t pos, std::size_t limit, std::string* header,
               std::size_t* payload_at) {
  if (pos >= bytes.size()) return false;
  // Only the first `limit` bytes are searched, so that scanning damage for
  // the next record stays linear in the file's size.
  const std::size_t span = std::min(limit + 1, bytes.size() - pos);
  const void* nl = std::memchr(bytes.data() + pos, '\n', span);
  if (nl == nullptr) return false;
  const std::size_t length =
      static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) - pos;
  *header = bytes.substr(pos, length);
  *payload_at = pos + length + 1;
  return true;
}

// Reads the record of today's layout that starts at `pos`. False when the
// bytes there do not frame a whole record with a matching checksum.
// *claimed_seq gets the seq of a legible header even when the rest fails.
bool read_record(const std::string& bytes, std::size_t pos, JournalRecord* out,
                 std::uint64_t* claimed_seq) {
  const std::size_t magic_size = std::strlen(kJournalMagic);
  if (bytes.compare(pos, magic_size, kJournalMagic) != 0) return false;
  std::string header;
  std::size_t start = 0;
  if (!header_at(bytes, pos, kHeaderMax, &header, &start)) return false;
  char kind = 0;
  unsigned long long seq = 0, length = 0;
  unsigned int crc = 0;
  int crc_at = 0;
  char extra = 0;
  char magic[8] = {};
  if (std::sscanf(header.c_str(), "%4s %c %llu %llu %n%8x%c", magic, &kind, &seq, &length,
                  &crc_at, &crc, &extra) != 5) {
    return false;
  }
  if (claimed_seq != nullptr) *claimed_seq = seq;
  if (!known_kind(kind) || header.size() - static_cast<std::size_t>(crc_at) != 8) return false;
  if (length > bytes.size() || start + length >= bytes.size() || bytes[start + length] != '\n') {
    return false;
  }
  std::uint32_t check = crc32_of(header.data(), static_cast<std::size_t>(crc_at));
  check = crc32_of(bytes.data() + start, length, check);
  if (check != crc) return false;
  const std::string payload = bytes.substr(start, length);
  if (payload.find('\n') != std::string::npos) return false;
  JournalRecord record;
  record.kind = kind;
  record.seq = seq;
  // An A record has two fields before its text; other kinds are all fields.
  std::size_t fields_end = payload.size();
  if (kind == 'A') {
    const std::size_t first = payload.find(' ');
    const std::size_t second = first == std::string::npos ? first : payload.find(' ', first + 1);
    if (second == std::string::npos) return false;
    if (!unescape(payload.data() + second + 1, payload.size() - second - 1, &record.text)) {
      return false;
    }
    fields_end = second;
  }
  for (const std::string& word : split_words(payload.substr(0, fields_end))) {
    std::string field;
    if (!unescape(word.data(), word.size(), &field)) return false;
    record.fields.push_back(std::move(field));
  }
  record.offset = pos;
  record.end = start + length + 1;
  *out = std::move(record);
  return true;
}

// Reads a record of the earlier layout at `pos`: its A payload is "<seq>
// <ledger id or -> <file or ->" LF <text>, its D payload "<seq>".
bool read_earlier_record(const std::string& bytes, std::size_t pos, JournalRecord* out,
                         std::uint64_t* claimed_seq) {
  (void)claimed_seq;
  std::string header;
  std::size_t start = 0;
  if (!header_at(bytes, pos, kEarlierHeaderMax, &header, &start)) return false;
  char kind = 0;
  unsigned long long length = 0;
  unsigned int crc = 0;
  char extra = 0;
  if (std::sscanf(header.c_str(), "%c %llu %8x%c", &kind, &length, &crc, &extra) != 3) {
    return false;
  }
  if (!known_kind(kind) || kind == 'N') return false;
  if (length > bytes.size() || start + length >= bytes.size() || bytes[start + length] != '\n') {
    return false;
  }
  std::uint32_t check = crc32_of(&kind, 1);
  check = crc32_of(bytes.data() + start, length, check);
  if (check != crc) return false;
  std::string payload = bytes.substr(start, length);
  JournalRecord record;
  record.kind = kind;
  if (kind == 'A') {
    const std::size_t nl = payload.find('\n');
    if (nl == std::string::npos) return false;
    record.text = payload.substr(nl + 1);
    payload.resize(nl);
  }
  record.fields = split_words(payload);
  if (kind == 'A' || kind == 'D') {
    if (record.fields.empty()) return false;
    record.seq = std::strtoull(record.fields[0].c_str(), nullptr, 10);
    if (kind == 'A') record.fields.erase(record.fields.begin());
  } else if (kind == 'I') {
    record.fields = {payload};
  }
  record.offset = pos;
  record.end = start + length + 1;
  *out = std::move(record);
  return true;
}

using Reader = bool (*)(const std::string&, std::size_t, JournalRecord*, std::uint64_t*);

// Where reading may go on after a damaged record at or before `pos`: the
// next magic word in today's layout (the damage may have taken the line end
// before it), the next byte in the earlier one.
std::size_t next_candidate(const std::string& bytes, std::size_t pos, bool earlier) {
  if (earlier) return pos + 1;
  const std::size_t at = bytes.find(kJournalMagic, pos + 1);
  return at == std::string::npos ? bytes.size() : at;
}

// Reads records one after another; after bytes that frame none, goes on at
// the next place where a record is framed whole. Bytes with no record after
// them are the torn tail.
ParsedJournal scan(const std::string& bytes, bool earlier) {
  const Reader reader = earlier ? read_earlier_record : read_record;
  ParsedJournal out;
  out.earlier_layout = earlier;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    JournalRecord record;
    std::uint64_t claimed = 0;
    if (reader(bytes, pos, &record, &claimed)) {
      pos = record.end;
      out.records.push_back(std::move(record));
      continue;
    }
    std::size_t next = pos;
    bool found = false;
    while (!found) {
      next = next_candidate(bytes, next, earlier);
      if (next >= bytes.size()) break;
      found = reader(bytes, next, &record, nullptr);
    }
    if (!found) {
      out.tail_at = pos;
      out.tail_bytes = bytes.size() - pos;
      break;
    }
    out.damaged.push_back(DamagedRange{pos, next, claimed});
    pos = next;
  }
  return out;
}

}  // namespace

ParsedJournal parse_journal(const std::string& bytes) {
  ParsedJournal today = scan(bytes, false);
  if (!today.records.empty() || bytes.empty()) return today;
  ParsedJournal earlier = scan(bytes, true);
  return earlier.records.empty() ? today : earlier;
}

std::string frame_record(char kind, std::uint64_t seq, const std::vector<std::string>& fields,
                         const std::string* text) {
  std::string payload;
  for (const std::string& field : fields) {
    if (!payload.empty()) payload += ' ';
    payload += escape(field, true);
  }
  if (text != nullptr) {
    payload += ' ';
    payload += escape(*text, false);
  }
  char prefix[kHeaderMax];
  std::snprintf(prefix, sizeof prefix, "%s %c %" PRIu64 " %zu ", kJournalMagic, kind, seq,
                payload.size());
  std::uint32_t crc = crc32_of(prefix, std::strlen(prefix));
  crc = crc32_of(payload.data(), payload.size(), crc);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08" PRIx32 "\n", crc);
  return std::string(prefix) + digits + payload + "\n";
}

std::string frame_earlier_record(char kind, const std::string& payload) {
  std::uint32_t crc = crc32_of(&kind, 1);
  crc = crc32_of(payload.data(), payload.size(), crc);
  char header[kEarlierHeaderMax + 8];
  std::snprintf(header, sizeof header, "%c %zu %08" PRIx32 "\n", kind, payload.size(), crc);
  return header + payload + "\n";
}

std::uint32_t crc32_of(const void* data, std::size_t size, std::uint32_t crc) {
  static const auto table = [] {
    struct Table {
      std::uint32_t v[256];
    } t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.v[i] = c;
    }
    return t;
  }();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace gatesrv
