// The write journal's file: record framing and checksum, appends with group
// commit, completions, moves into backup files, taking backup files in, the
// reading and settling at start, and compaction.
#include "write_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "gatesrv_log.h"

namespace gatesrv {
namespace {

// Compaction is due once the file is more than twice what is outstanding
// plus this much, so that a busy journal is rewritten now and then and an
// idle one never.
constexpr std::uint64_t kCompactSlack = 256 * 1024;
// A header line is at most "K <20 digits> <8 hex>\n".
constexpr std::size_t kHeaderMax = 40;

const char* const kTempName = "writes.journal.new";

struct Record {
  char kind;
  std::string payload;
  std::uint64_t offset;  // of its header in the file
};

std::string frame(char kind, const std::string& payload) {
  std::uint32_t crc = crc32_of(&kind, 1);
  crc = crc32_of(payload.data(), payload.size(), crc);
  char header[kHeaderMax];
  std::snprintf(header, sizeof header, "%c %zu %08" PRIx32 "\n", kind, payload.size(), crc);
  std::string out(header);
  out += payload;
  out += '\n';
  return out;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, std::string* out) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(chunk, static_cast<std::size_t>(n));
  }
}

// Splits the file into records. Stops at the first record that is cut short
// or fails its checksum; returns the offset where the good records end.
std::uint64_t parse_records(const std::string& bytes, std::vector<Record>* records) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos || nl - pos > kHeaderMax) break;
    std::string header = bytes.substr(pos, nl - pos);
    char kind = 0;
    unsigned long long length = 0;
    unsigned int crc = 0;
    char extra = 0;
    if (std::sscanf(header.c_str(), "%c %llu %8x%c", &kind, &length, &crc, &extra) != 3) break;
    const std::size_t start = nl + 1;
    if (length > bytes.size() || start + length >= bytes.size() ||
        bytes[start + length] != '\n') {
      break;
    }
    std::string payload = bytes.substr(start, length);
    std::uint32_t check = crc32_of(&kind, 1);
    check = crc32_of(payload.data(), payload.size(), check);
    if (check != crc) break;
    records->push_back(Record{kind, std::move(payload), pos});
    pos = start + length + 1;
  }
  return pos;
}

// A file name a journal record may carry: a plain name inside the folder.
bool plain_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

std::vector<std::string> words(const std::string& text) {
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

std::uint64_t to_seq(const std::string& word) { return std::strtoull(word.c_str(), nullptr, 10); }

struct Move {
  std::string file;
  long offset;
  std::vector<std::uint64_t> seqs;
};

}  // namespace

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

WriteJournal& write_journal() {
  static WriteJournal journal;
  return journal;
}

WriteJournal::~WriteJournal() {
  close();
  if (dir_ >= 0) ::close(dir_);
}

std::string WriteJournal::path(const std::string& name) const { return folder_ + "/" + name; }

int WriteJournal::open_in_folder(const std::string& name, int flags, mode_t mode) const {
  return ::openat(dir_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool WriteJournal::is_open() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fd_ >= 0;
}

bool WriteJournal::open(const std::string& folder) {
  std::unique_lock<std::mutex> hold(mutex_);
  folder_ = folder;
  failed_ = false;
  live_.clear();
  live_bytes_ = 0;
  // Every file is reached through the folder's descriptor and never through
  // a symbolic link.
  if (dir_ >= 0) ::close(dir_);
  dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const std::string journal_path = path(kJournalFileName);
  int fd = dir_ < 0 ? -1 : open_in_folder(kJournalFileName, O_RDONLY | O_CREAT, 0600);
  std::string bytes;
  if (fd < 0 || !read_all(fd, &bytes)) {
    if (fd >= 0) ::close(fd);
    GS_LOG(GS_ERROR, "Write journal %s cannot be read\n", journal_path.c_str());
    return false;
  }
  ::close(fd);

  std::vector<Record> records;
  const std::uint64_t good = parse_records(bytes, &records);
  if (good < bytes.size()) {
    GS_LOG(GS_ERROR,
           "Write journal: torn record at byte %" PRIu64 " dropped (%" PRIu64
           " bytes, never acknowledged)\n",
           good, static_cast<std::uint64_t>(bytes.size()) - good);
  }

  // Replay the records in order.
  struct Loaded {
    std::string ledger_id, origin, text;
  };
  std::map<std::uint64_t, Loaded> loaded;
  std::map<std::uint64_t, std::string> texts;  // every accepted text, completed or not
  std::vector<Move> moves;
  std::set<std::string> taken_in;
  std::uint64_t max_seq = 0;
  for (const Record& r : records) {
    if (r.kind == 'A') {
      std::size_t nl = r.payload.find('\n');
      if (nl == std::string::npos) continue;
      std::vector<std::string> w = words(r.payload.substr(0, nl));
      if (w.size() != 3) continue;
      const std::uint64_t seq = to_seq(w[0]);
      if (seq == 0) continue;
      Loaded entry{w[1] == "-" ? "" : w[1], w[2] == "-" ? "" : w[2], r.payload.substr(nl + 1)};
      texts[seq] = entry.text;
      loaded[seq] = std::move(entry);
      if (seq > max_seq) max_seq = seq;
    } else if (r.kind == 'D') {
      loaded.erase(to_seq(r.payload));
    } else if (r.kind == 'B') {
      std::vector<std::string> w = words(r.payload);
      if (w.size() < 3 || !plain_name(w[0])) continue;
      Move move{w[0], std::atol(w[1].c_str()), {}};
      for (std::size_t i = 2; i < w.size(); ++i) move.seqs.push_back(to_seq(w[i]));
      moves.push_back(std::move(move));
    } else if (r.kind == 'I') {
      if (plain_name(r.payload)) taken_in.insert(r.payload);
    }
  }

  // Moves into backup files: complete when the file holds every text at the
  // recorded place; otherwise the last move into a file is cut from it, so
  // that its texts (still outstanding here) are not also reloaded from it.
  for (std::size_t m = 0; m < moves.size(); ++m) {
    const Move& move = moves[m];
    std::string expected;
    bool known = true;
    for (std::uint64_t seq : move.seqs) {
      auto t = texts.find(seq);
      if (t == texts.end()) {
        known = false;
        break;
      }
      expected += t->second;
      expected += '\n';
    }
    const std::string file = path(move.file);
    int bfd = open_in_folder(move.file, O_RDWR, 0);
    bool holds = false;
    if (bfd >= 0 && known) {
      std::string found(expected.size(), '\0');
      ssize_t n = ::pread(bfd, found.data(), found.size(), move.offset);
      holds = n == static_cast<ssize_t>(found.size()) && found == expected;
    }
    if (holds) {
      for (std::uint64_t seq : move.seqs) loaded.erase(seq);
    } else if (bfd >= 0) {
      bool later = false;
      for (std::size_t k = m + 1; k < moves.size(); ++k) later = later || moves[k].file == move.file;
      struct stat info {};
      if (!later && ::fstat(bfd, &info) == 0 && info.st_size > move.offset) {
        if (::ftruncate(bfd, move.offset) == 0) {
          GS_LOG(GS_ERROR,
                 "Write journal: unfinished backup cut from %s at byte %ld, its texts stay in "
                 "the journal\n",
                 file.c_str(), move.offset);
        } else {
          GS_LOG(GS_ERROR, "Write journal: backup file %s could not be cut back\n", file.c_str());
        }
      }
    }
    if (bfd >= 0) ::close(bfd);
  }

  // Backup files taken in: their texts count only when the taking-in was
  // recorded whole; such a file still present was not deleted yet.
  for (auto it = loaded.begin(); it != loaded.end();) {
    if (!it->second.origin.empty() && taken_in.count(it->second.origin) == 0) {
      it = loaded.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& name : taken_in) {
    bool moved_later = false;
    for (const Move& move : moves) moved_later = moved_later || move.file == name;
    if (!moved_later && ::unlinkat(dir_, name.c_str(), 0) == 0) {
      GS_LOG(GS_NORMAL, "Write journal: %s was already taken in, deleted\n", path(name).c_str());
    }
  }

  for (auto& [seq, entry] : loaded) {
    live_[seq] = Live{std::move(entry.ledger_id), std::move(entry.text)};
  }
  next_seq_ = max_seq + 1;
  if (!rewrite_locked()) return false;
  GS_LOG(GS_NORMAL, "Write journal %s open, %zu texts outstanding\n", journal_path.c_str(),
         live_.size());
  return true;
}

void WriteJournal::close() {
  std::unique_lock<std::mutex> hold(mutex_);
  synced_cv_.wait(hold, [this] { return !syncing_; });
  if (fd_ < 0) return;
  if (synced_ < written_) ::fdatasync(fd_);
  ::close(fd_);
  fd_ = -1;
  synced_cv_.notify_all();
}

std::vector<JournalEntry> WriteJournal::outstanding() const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<JournalEntry> out;
  out.reserve(live_.size());
  for (const auto& [seq, live] : live_) out.push_back(JournalEntry{seq, live.ledger_id, live.text});
  return out;
}

std::uint64_t WriteJournal::file_bytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return file_bytes_;
}

std::size_t WriteJournal::outstanding_count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return live_.size();
}

bool WriteJournal::write_record_locked(char kind, const std::string& payload) {
  if (fd_ < 0 || failed_) return false;
  const std::string bytes = frame(kind, payload);
  if (!write_all(fd_, bytes)) {
    failed_ = true;
    GS_LOG(GS_ERROR, "Write journal write error (%s), cached WRITEs refused from now on\n",
           std::strerror(errno));
    return false;
  }
  file_bytes_ += bytes.size();
  ++written_;
  return true;
}

bool WriteJournal::sync_through_locked(std::unique_lock<std::mutex>& hold,
                                       std::uint64_t written) {
  while (synced_ < written && !failed_ && fd_ >= 0) {
    if (syncing_) {
      synced_cv_.wait(hold);
      continue;
    }
    // This thread syncs for every record written so far; the appends that
    // arrive meanwhile wait for it and then share the next sync.
    syncing_ = true;
    const std::uint64_t target = written_;
    const int fd = fd_;
    hold.unlock();
    const int rc = ::fdatasync(fd);
    const int error = errno;
    hold.lock();
    syncing_ = false;
    if (rc != 0) {
      failed_ = true;
      GS_LOG(GS_ERROR, "Write journal sync error (%s), cached WRITEs refused from now on\n",
             std::strerror(error));
    } else if (target > synced_) {
      synced_ = target;
    }
    synced_cv_.notify_all();
  }
  return !failed_ && synced_ >= written;
}

std::uint64_t WriteJournal::append(const std::string& text, const std::string& ledger_id) {
  std::unique_lock<std::mutex> hold(mutex_);
  const std::uint64_t seq = next_seq_++;
  std::string payload = std::to_string(seq) + " " + (ledger_id.empty() ? "-" : ledger_id) +
                        " -\n" + text;
  if (!write_record_locked('A', payload)) return 0;
  live_[seq] = Live{ledger_id, text};
  live_bytes_ += text.size() + 32;
  if (!sync_through_locked(hold, written_)) return 0;
  compact_if_due_locked();
  return seq;
}

void WriteJournal::complete(std::uint64_t seq) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = live_.find(seq);
  if (it == live_.end()) return;
  write_record_locked('D', std::to_string(seq));
  live_bytes_ -= std::min<std::uint64_t>(live_bytes_, it->second.text.size() + 32);
  live_.erase(it);
  compact_if_due_locked();
}

bool WriteJournal::take_in(const std::string& name, const std::vector<std::string>& lines,
                           const std::vector<std::string>& ledger_ids) {
  std::unique_lock<std::mutex> hold(mutex_);
  ++handoffs_;
  bool ok = true;
  std::vector<std::uint64_t> added;
  for (std::size_t i = 0; ok && i < lines.size(); ++i) {
    const std::string id = i < ledger_ids.size() ? ledger_ids[i] : "";
    const std::uint64_t seq = next_seq_++;
    ok = write_record_locked('A', std::to_string(seq) + " " + (id.empty() ? "-" : id) + " " +
                                      name + "\n" + lines[i]);
    if (ok) {
      live_[seq] = Live{id, lines[i]};
      live_bytes_ += lines[i].size() + 32;
      added.push_back(seq);
    }
  }
  ok = ok && write_record_locked('I', name) && sync_through_locked(hold, written_);
  if (ok) {
    // The file goes only once the journal holds its texts for good; a crash
    // before the unlink is settled by the next open().
    ::unlinkat(dir_, name.c_str(), 0);
  } else {
    for (std::uint64_t seq : added) live_.erase(seq);
  }
  --handoffs_;
  compact_if_due_locked();
  return ok;
}

bool WriteJournal::begin_move(const std::string& name, const std::vector<std::uint64_t>& seqs,
                              long* offset) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The file's present end is where the texts will start.
  struct stat info {};
  if (::fstatat(dir_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    *offset = static_cast<long>(info.st_size);
  } else if (errno == ENOENT) {
    *offset = 0;
  } else {
    return false;
  }
  std::string payload = name + " " + std::to_string(*offset);
  for (std::uint64_t seq : seqs) {
    payload += ' ';
    payload += std::to_string(seq);
  }
  if (!write_record_locked('B', payload)) return false;
  if (!sync_through_locked(hold, written_)) return false;
  // No compaction until moved(): it would drop this record while the texts
  // are on their way into the file.
  ++handoffs_;
  return true;
}

void WriteJournal::move_failed(const std::string& name, long offset) {
  std::lock_guard<std::mutex> hold(mutex_);
  // What the failed write left behind goes, so the file does not hold a
  // copy of texts that stay outstanding (the next open() would cut it too).
  int fd = open_in_folder(name, O_WRONLY, 0);
  if (fd >= 0) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > offset && ::ftruncate(fd, offset) != 0) {
      GS_LOG(GS_ERROR, "Write journal: backup file %s could not be cut back\n",
             path(name).c_str());
    }
    ::close(fd);
  }
  if (handoffs_ > 0) --handoffs_;
  compact_if_due_locked();
}

void WriteJournal::moved(const std::vector<std::uint64_t>& seqs) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (std::uint64_t seq : seqs) {
    auto it = live_.find(seq);
    if (it == live_.end()) continue;
    live_bytes_ -= std::min<std::uint64_t>(live_bytes_, it->second.text.size() + 32);
    live_.erase(it);
  }
  if (handoffs_ > 0) --handoffs_;
  compact_if_due_locked();
}

void WriteJournal::sync() {
  std::unique_lock<std::mutex> hold(mutex_);
  sync_through_locked(hold, written_);
}

void WriteJournal::compact_if_due_locked() {
  if (fd_ < 0 || failed_ || syncing_ || handoffs_ > 0) return;
  if (file_bytes_ <= 2 * live_bytes_ + kCompactSlack) return;
  rewrite_locked();
}

// Writes the outstanding texts into a new file, syncs it and puts it in the
// journal's place; the old file stays until the rename, so a crash at any
// point leaves one whole journal.
bool WriteJournal::rewrite_locked() {
  int out = open_in_folder(kTempName, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = out >= 0;
  std::uint64_t bytes = 0;
  std::uint64_t live_bytes = 0;
  for (auto it = live_.begin(); ok && it != live_.end(); ++it) {
    std::string payload = std::to_string(it->first) + " " +
                          (it->second.ledger_id.empty() ? "-" : it->second.ledger_id) + " -\n" +
                          it->second.text;
    std::string record = frame('A', payload);
    ok = write_all(out, record);
    bytes += record.size();
    live_bytes += it->second.text.size() + 32;
  }
  ok = ok && ::fdatasync(out) == 0;
  if (out >= 0) ok = (::close(out) == 0) && ok;
  const std::string journal_path = path(kJournalFileName);
  ok = ok && ::renameat(dir_, kTempName, dir_, kJournalFileName) == 0;
  if (ok) ::fsync(dir_);
  int fd = ok ? open_in_folder(kJournalFileName, O_WRONLY | O_APPEND, 0) : -1;
  if (fd < 0) {
    ::unlinkat(dir_, kTempName, 0);
    GS_LOG(GS_ERROR, "Write journal %s could not be rewritten (%s)\n", journal_path.c_str(),
           std::strerror(errno));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = true;
    synced_cv_.notify_all();
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  file_bytes_ = bytes;
  live_bytes_ = live_bytes;
  synced_ = written_;  // everything outstanding is in the synced new file
  synced_cv_.notify_all();
  return true;
}

}  // namespace gatesrv
