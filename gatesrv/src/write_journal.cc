// The write journal's file: appends with group commit, completions, moves
// into backup files, taking backup files in, the reading, checking and
// settling at start, and compaction. The record framing is in
// journal_records.cc.
#include "write_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "gatesrv_log.h"
#include "log_text.h"

namespace gatesrv {
namespace {

// Compaction is due once the file is more than twice what is outstanding
// plus this much, so that a busy journal is rewritten now and then and an
// idle one never.
constexpr std::uint64_t kCompactSlack = 256 * 1024;

const char* const kTempName = "writes.journal.new";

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

// A file name a journal record may carry: a plain name inside the folder.
bool plain_name(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

std::uint64_t to_seq(const std::string& word) { return std::strtoull(word.c_str(), nullptr, 10); }

std::string none_as_dash(const std::string& value) { return value.empty() ? "-" : value; }
std::string dash_as_none(const std::string& value) { return value == "-" ? "" : value; }

struct Move {
  std::string file;
  long offset;
  std::vector<std::uint64_t> seqs;
};

// Text numbers as "3,7-9" ("-" for none); `limit` ranges at most, then
// ",...".
std::string seq_ranges(const std::vector<std::uint64_t>& seqs, std::size_t limit) {
  std::string out;
  std::size_t ranges = 0;
  for (std::size_t i = 0; i < seqs.size();) {
    std::size_t j = i;
    while (j + 1 < seqs.size() && seqs[j + 1] == seqs[j] + 1) ++j;
    if (!out.empty()) out += ",";
    if (++ranges > limit) return out + "...";
    out += std::to_string(seqs[i]);
    if (j > i) out += "-" + std::to_string(seqs[j]);
    i = j + 1;
  }
  return out.empty() ? "-" : out;
}

// The numbers of seq_ranges text (without a limit) back; false when
// malformed.
bool parse_seq_ranges(const std::string& text, std::set<std::uint64_t>* out) {
  if (text == "-") return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string range = text.substr(pos, end - pos);
    const std::size_t dash = range.find('-');
    const std::uint64_t first = to_seq(range.substr(0, dash));
    const std::uint64_t last = dash == std::string::npos ? first : to_seq(range.substr(dash + 1));
    if (first == 0 || last < first || last - first > 10000000) return false;
    for (std::uint64_t seq = first; seq <= last; ++seq) out->insert(seq);
    pos = end + 1;
  }
  return true;
}

}  // namespace

struct JournalReplay {
  struct Loaded {
    std::string ledger_id, origin, text;
  };
  std::map<std::uint64_t, Loaded> loaded;        // accepted, not completed
  std::map<std::uint64_t, std::string> texts;    // every accepted text
  std::set<std::uint64_t> completed;
  std::vector<Move> moves;
  std::set<std::string> taken_in;
  std::uint64_t max_seq = 0;
  // The identity record: the bridge, and the texts outstanding when it was
  // written (every lower number not among them had been completed).
  bool has_identity = false;
  bool identity_illegible = false;  // whole, but not understood: not ours to replay
  std::uint64_t identity_seq = 0;
  std::set<std::uint64_t> outstanding_then;
  JournalIdentity identity;
};

namespace {

// Applies the records in order, changing nothing on disk.
void replay_records(const std::vector<JournalRecord>& records, JournalReplay* out) {
  for (const JournalRecord& r : records) {
    if (r.seq > out->max_seq) out->max_seq = r.seq;
    if (r.kind == 'N') {
      // Fields: configuration file, outstanding texts, groups.
      std::vector<std::string> fields = r.fields;
      std::set<std::uint64_t> outstanding;
      const bool legible = fields.size() >= 2 && parse_seq_ranges(fields[1], &outstanding);
      if (legible) fields.erase(fields.begin() + 1);
      if (!legible || !identity_from_fields(fields, &out->identity)) {
        out->identity_illegible = true;
        continue;
      }
      out->identity_illegible = false;
      out->has_identity = true;
      out->identity_seq = r.seq;
      out->outstanding_then = std::move(outstanding);
    } else if (r.kind == 'A') {
      if (r.fields.size() != 2 || r.seq == 0) continue;
      out->texts[r.seq] = r.text;
      out->loaded[r.seq] = JournalReplay::Loaded{dash_as_none(r.fields[0]),
                                                 dash_as_none(r.fields[1]), r.text};
    } else if (r.kind == 'D') {
      if (r.fields.empty()) continue;
      const std::uint64_t seq = to_seq(r.fields[0]);
      out->loaded.erase(seq);
      out->completed.insert(seq);
    } else if (r.kind == 'B') {
      if (r.fields.size() < 3 || !plain_name(r.fields[0])) continue;
      Move move{r.fields[0], std::atol(r.fields[1].c_str()), {}};
      for (std::size_t i = 2; i < r.fields.size(); ++i) move.seqs.push_back(to_seq(r.fields[i]));
      out->moves.push_back(std::move(move));
    } else if (r.kind == 'I') {
      if (r.fields.size() == 1 && plain_name(r.fields[0])) out->taken_in.insert(r.fields[0]);
    }
  }
}

// The texts a damaged byte range held, as far as the intact records tell:
// numbers above every record before it (its A records were written after
// those) and below the first A record after it (or up to the highest number
// a later record names), that no intact A or D record accounts for. Numbers
// the identity record shows completed before it was written are left out;
// bytes in front of the identity record precede the journal and hold none.
std::vector<std::uint64_t> texts_in_damage(const DamagedRange& range, const ParsedJournal& parsed,
                                           const JournalReplay& replayed, std::uint64_t* before,
                                           std::uint64_t* after) {
  *before = 0;
  *after = 0;
  std::uint64_t highest_after = 0;
  bool first_after = true, a_after = false;
  for (const JournalRecord& r : parsed.records) {
    if (r.end <= range.begin) {
      if (r.kind != 'N') *before = std::max(*before, r.seq);
    } else if (r.offset >= range.end) {
      if (first_after && r.kind == 'N') return {};
      first_after = false;
      highest_after = std::max(highest_after, r.seq);
      if (r.kind == 'A' && !a_after) {
        a_after = true;
        *after = r.seq;
      }
    }
  }
  const std::uint64_t last = a_after ? (*after > 0 ? *after - 1 : 0) : highest_after;
  std::vector<std::uint64_t> missing;
  for (std::uint64_t seq = *before + 1; seq <= last && missing.size() < 100000; ++seq) {
    const bool settled_then = replayed.has_identity && seq <= replayed.identity_seq &&
                              replayed.outstanding_then.count(seq) == 0;
    if (!settled_then && replayed.texts.count(seq) == 0 && replayed.completed.count(seq) == 0) {
      missing.push_back(seq);
    }
  }
  return missing;
}

// Logs each damaged byte range with the texts it held (acknowledged, and
// lost with it).
void report_damage(const std::string& journal_path, const ParsedJournal& parsed,
                   const JournalReplay& replayed) {
  for (const DamagedRange& range : parsed.damaged) {
    std::uint64_t before = 0, after = 0;
    const std::vector<std::uint64_t> missing =
        texts_in_damage(range, parsed, replayed, &before, &after);
    std::string claimed;
    if (range.claimed_seq != 0) {
      claimed = ", its header names seq " + std::to_string(range.claimed_seq);
    }
    GS_LOG(GS_ERROR,
           "Write journal %s: damaged bytes %" PRIu64 " to %" PRIu64 " (%" PRIu64
           " bytes) skipped between seq %" PRIu64 " and seq %s%s; acknowledged texts lost: %s\n",
           journal_path.c_str(), range.begin, range.end - 1, range.end - range.begin, before,
           after != 0 ? std::to_string(after).c_str() : "(no text after)", claimed.c_str(),
           missing.empty() ? "none found (a completion or a backup move may be missing)"
                           : ("seq " + seq_ranges(missing, 20)).c_str());
  }
}

// "writes.journal.damaged-<YYYYmmddHHMMSS>" of the local time.
std::string damaged_copy_name() {
  char stamp[32] = "0";
  std::time_t now = std::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  }
  return std::string(kJournalFileName) + ".damaged-" + stamp;
}

}  // namespace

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

bool WriteJournal::refused() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return refused_;
}

// Reads the whole journal file, creating it when missing. Anything but a
// regular file is refused before it is read: the file is opened without
// blocking (a FIFO) and without following a link.
bool WriteJournal::read_file_locked(std::string* bytes) {
  const std::string journal_path = path(kJournalFileName);
  int fd = dir_ < 0 ? -1 : open_in_folder(kJournalFileName, O_RDONLY | O_CREAT | O_NONBLOCK, 0600);
  if (fd < 0) {
    GS_LOG(GS_ERROR, "Write journal %s cannot be read (%s)\n", journal_path.c_str(),
           std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    GS_LOG(GS_ERROR, "Write journal %s is not a regular file, not used\n", journal_path.c_str());
    return false;
  }
  const bool ok = read_all(fd, bytes);
  const int error = errno;
  ::close(fd);
  if (!ok) {
    GS_LOG(GS_ERROR, "Write journal %s cannot be read (%s)\n", journal_path.c_str(),
           std::strerror(error));
  }
  return ok;
}

// Keeps the journal's bytes as they were read in a new file beside it
// (mode 0600, synced) before the journal is rewritten without its damage.
bool WriteJournal::keep_damaged_copy_locked(const std::string& bytes) {
  const std::string base = damaged_copy_name();
  std::string name = base;
  int fd = -1;
  for (int n = 1; n <= 100; ++n) {
    fd = open_in_folder(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) break;
    name = base + "-" + std::to_string(n);
  }
  bool ok = fd >= 0 && write_all(fd, bytes) && ::fdatasync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::fsync(dir_) == 0;
  if (!ok) {
    if (fd >= 0) ::unlinkat(dir_, name.c_str(), 0);
    GS_LOG(GS_ERROR, "Write journal: the damaged journal could not be kept as %s (%s), not used\n",
           path(name).c_str(), std::strerror(errno));
    return false;
  }
  GS_LOG(GS_ERROR, "Write journal: the damaged journal is kept as %s\n", path(name).c_str());
  return true;
}

// True when the journal may be replayed by the bridge `identity` (empty:
// by anyone); then takes the identity its rewrites record.
bool WriteJournal::accept_identity_locked(const JournalReplay& replayed,
                                          const JournalIdentity& identity) {
  const std::string journal_path = path(kJournalFileName);
  if (replayed.identity_illegible) {
    GS_LOG(GS_ERROR, "Write journal %s names its bridge in a form not understood, not used\n",
           journal_path.c_str());
    return false;
  }
  if (!identity.config_path.empty() && replayed.has_identity) {
    std::vector<std::string> texts;
    for (const auto& [seq, entry] : replayed.loaded) texts.push_back(entry.text);
    const std::string conflict = identity_conflict(replayed.identity, identity, texts);
    if (!conflict.empty()) {
      GS_LOG(GS_ERROR, "Write journal %s is another bridge's, not replayed: %s\n",
             journal_path.c_str(), baseutil::log_text(conflict).c_str());
      return false;
    }
  }
  identity_ = !identity.config_path.empty() || !replayed.has_identity ? identity
                                                                      : replayed.identity;
  return true;
}

bool WriteJournal::open(const std::string& folder, const JournalIdentity& identity) {
  std::unique_lock<std::mutex> hold(mutex_);
  folder_ = folder;
  failed_ = false;
  refused_ = false;
  live_.clear();
  live_bytes_ = 0;
  // Every file is reached through the folder's descriptor and never through
  // a symbolic link.
  if (dir_ >= 0) ::close(dir_);
  dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const std::string journal_path = path(kJournalFileName);

  // 1. Read. What cannot be read, or holds nothing legible, stays as it is.
  std::string bytes;
  if (!read_file_locked(&bytes)) {
    refused_ = dir_ >= 0;
    return false;
  }
  const ParsedJournal parsed = parse_journal(bytes);
  if (parsed.records.empty() && !bytes.empty()) {
    GS_LOG(GS_ERROR,
           "Write journal %s holds no legible record (%zu bytes), not used: move it away to "
           "start without it\n",
           journal_path.c_str(), bytes.size());
    refused_ = true;
    return false;
  }
  JournalReplay replayed;
  replay_records(parsed.records, &replayed);

  // 2. Check that the journal is this bridge's before anything changes.
  if (!accept_identity_locked(replayed, identity)) {
    refused_ = true;
    return false;
  }

  // 3. Report damage and keep the damaged file; settle what a crash left.
  report_damage(journal_path, parsed, replayed);
  if (!parsed.damaged.empty() && !keep_damaged_copy_locked(bytes)) {
    refused_ = true;
    return false;
  }
  if (parsed.tail_bytes > 0) {
    GS_LOG(GS_ERROR,
           "Write journal: torn record at byte %" PRIu64 " dropped (%" PRIu64
           " bytes, never acknowledged)\n",
           parsed.tail_at, parsed.tail_bytes);
  }
  if (parsed.earlier_layout) {
    GS_LOG(GS_NORMAL, "Write journal %s is in the earlier layout, rewritten\n",
           journal_path.c_str());
  }
  settle_locked(replayed);

  // 4. Rewrite with the outstanding texts only.
  if (!rewrite_locked()) return false;
  GS_LOG(GS_NORMAL, "Write journal %s open, %zu texts outstanding\n", journal_path.c_str(),
         live_.size());
  return true;
}

// Settles the moves into backup files and the takings-in that a crash cut
// short, and takes the outstanding texts as the journal's.
void WriteJournal::settle_locked(JournalReplay& replayed) {
  // Moves into backup files: complete when the file holds every text at the
  // recorded place; otherwise the last move into a file is cut from it, so
  // that its texts (still outstanding here) are not also reloaded from it.
  const std::vector<Move>& moves = replayed.moves;
  for (std::size_t m = 0; m < moves.size(); ++m) {
    const Move& move = moves[m];
    std::string expected;
    bool known = true;
    for (std::uint64_t seq : move.seqs) {
      auto t = replayed.texts.find(seq);
      if (t == replayed.texts.end()) {
        known = false;
        break;
      }
      expected += t->second;
      expected += '\n';
    }
    const std::string file = path(move.file);
    int bfd = open_in_folder(move.file, O_RDWR | O_NONBLOCK, 0);
    struct stat info {};
    if (bfd >= 0 && (::fstat(bfd, &info) != 0 || !S_ISREG(info.st_mode))) {
      ::close(bfd);
      bfd = -1;
    }
    bool holds = false;
    if (bfd >= 0 && known) {
      std::string found(expected.size(), '\0');
      ssize_t n = ::pread(bfd, found.data(), found.size(), move.offset);
      holds = n == static_cast<ssize_t>(found.size()) && found == expected;
    }
    if (holds) {
      for (std::uint64_t seq : move.seqs) replayed.loaded.erase(seq);
    } else if (bfd >= 0) {
      bool later = false;
      for (std::size_t k = m + 1; k < moves.size(); ++k) later = later || moves[k].file == move.file;
      if (!later && info.st_size > move.offset) {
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
  for (auto it = replayed.loaded.begin(); it != replayed.loaded.end();) {
    if (!it->second.origin.empty() && replayed.taken_in.count(it->second.origin) == 0) {
      it = replayed.loaded.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& name : replayed.taken_in) {
    bool moved_later = false;
    for (const Move& move : moves) moved_later = moved_later || move.file == name;
    if (!moved_later && ::unlinkat(dir_, name.c_str(), 0) == 0) {
      GS_LOG(GS_NORMAL, "Write journal: %s was already taken in, deleted\n", path(name).c_str());
    }
  }

  for (auto& [seq, entry] : replayed.loaded) {
    live_[seq] = Live{std::move(entry.ledger_id), std::move(entry.text)};
  }
  next_seq_ = replayed.max_seq + 1;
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

bool WriteJournal::write_record_locked(char kind, std::uint64_t seq,
                                       const std::vector<std::string>& fields,
                                       const std::string* text) {
  if (fd_ < 0 || failed_) return false;
  const std::string bytes = frame_record(kind, seq != 0 ? seq : next_seq_ - 1, fields, text);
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
  if (!write_record_locked('A', seq, {none_as_dash(ledger_id), "-"}, &text)) return 0;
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
  write_record_locked('D', 0, {std::to_string(seq)});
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
    ok = write_record_locked('A', seq, {none_as_dash(id), name}, &lines[i]);
    if (ok) {
      live_[seq] = Live{id, lines[i]};
      live_bytes_ += lines[i].size() + 32;
      added.push_back(seq);
    }
  }
  ok = ok && write_record_locked('I', 0, {name}) && sync_through_locked(hold, written_);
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
  std::vector<std::string> fields{name, std::to_string(*offset)};
  for (std::uint64_t seq : seqs) fields.push_back(std::to_string(seq));
  if (!write_record_locked('B', 0, fields)) return false;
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

void WriteJournal::compact_if_due_locked() {
  if (fd_ < 0 || failed_ || syncing_ || handoffs_ > 0) return;
  if (file_bytes_ <= 2 * live_bytes_ + kCompactSlack) return;
  rewrite_locked();
}

// Writes the outstanding texts into a new file, syncs it and puts it in the
// journal's place; the old file stays until the rename, so a crash at any
// point leaves one whole journal.
bool WriteJournal::rewrite_locked() {
  int out = open_in_folder(kTempName, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0600);
  // The first record names the bridge the journal belongs to.
  std::vector<std::string> fields = identity_fields(identity_);
  std::vector<std::uint64_t> outstanding;
  for (const auto& [seq, live] : live_) outstanding.push_back(seq);
  fields.insert(fields.begin() + 1, seq_ranges(outstanding, outstanding.size()));
  const std::string identity = frame_record('N', next_seq_ - 1, fields);
  bool ok = out >= 0 && write_all(out, identity);
  std::uint64_t bytes = identity.size();
  std::uint64_t live_bytes = 0;
  for (auto it = live_.begin(); ok && it != live_.end(); ++it) {
    std::string record =
        frame_record('A', it->first, {none_as_dash(it->second.ledger_id), "-"}, &it->second.text);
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
