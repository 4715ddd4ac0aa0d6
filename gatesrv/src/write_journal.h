// The write journal: cached WRITE texts made durable before the client is
// told "OK;", so that a crash (kill -9, power cut) between the answer and
// the execution loses nothing. One file, "writes.journal" in the savedata
// folder, holds a record per accepted text, per completion, per move of
// texts into a backup file and per backup file taken in at start. At start
// the texts not completed come back in the order they were accepted; the
// file is rewritten (compacted) whenever it has grown well past what is
// still outstanding, so its size follows the outstanding texts.
//
// Record layout (the README documents it for operators): one header line
// and one payload line per record, no line end inside a payload.
//   GJR1 <kind> <seq> <payload length> <CRC-32 of the header up to the
//        checksum and of the payload, 8 hex digits>\n
//   <payload>\n
// The payload's fields are separated by single spaces; in a field "\\",
// "\n", "\r" and "\s" stand for a backslash, LF, CR and a space; an A
// record's text (the rest of its payload) escapes all but the space. <seq> is
// an A record's text number; for every other kind the highest text number
// given out when it was written.
// kinds and payloads:
//   N  "<configuration file> <outstanding> <group>=<data source> ..."
//                                                         the bridge (first)
//      <outstanding>: the texts outstanding when the file was written, as
//      "3,7-9" ("-" for none); every lower number not listed was completed.
//   A  "<ledger id or -> <origin file or -> <text>"      accepted text
//   D  "<seq>"                                            completed
//   B  "<file> <offset> <seq> <seq> ..."                  moved to a backup
//   I  "<file>"                                           backup file taken in
// At open, bytes that frame no record are skipped when a whole record
// follows (logged as damage, with the text numbers missing around them, and
// the file is first kept as "writes.journal.damaged-<time>"); bytes with no
// record after them are a torn tail (an append a crash cut, never
// acknowledged) and are dropped. A journal in the earlier layout (the same
// records without the magic word, the A payload "<seq> <id> <file>" LF
// <text>, no N record) is read the same way and rewritten in this one.
//
// Thread-safety: every member may be called from any thread; one lock
// guards the file and the in-memory index. append() waits for the disk
// without the lock, and concurrent appends share one fdatasync (group
// commit).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "journal_identity.h"
#include "journal_records.h"

namespace gatesrv {

inline constexpr const char* kJournalFileName = "writes.journal";

// What a journal's records say, before anything is changed (write_journal.cc).
struct JournalReplay;

// A text the journal holds as outstanding.
struct JournalEntry {
  std::uint64_t seq = 0;
  std::string ledger_id;  // empty: none
  std::string text;
};

class WriteJournal {
 public:
  WriteJournal() = default;
  ~WriteJournal();
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  // Opens the journal in `folder` (created, mode 0600, when missing), reads
  // it and settles what a crash left open: a backup whose file holds all its
  // texts completes them, one that does not is cut from its file; a backup
  // file whose taking-in completed is deleted; texts of an unfinished
  // taking-in are forgotten (their file is still there). Then rewrites the
  // journal with `identity` and the outstanding texts only. With an empty
  // identity (config_path ""), a journal of any bridge is taken and keeps
  // the identity it names.
  // False (with an error line) when the journal cannot be used; the journal
  // is closed then. refused() tells whether the file was left untouched
  // because it must not be replayed or rewritten as it is (not a regular
  // file, unreadable, nothing in it legible, another bridge's, or its
  // damaged copy could not be kept): the bridge must not start then.
  bool open(const std::string& folder, const JournalIdentity& identity = {});
  bool refused() const;
  bool is_open() const;
  void close();

  // The outstanding texts, in the order they were accepted.
  std::vector<JournalEntry> outstanding() const;

  // Appends an accepted text and returns once it is on disk (fdatasync,
  // shared with the appends running at the same moment). Returns its
  // sequence number (> 0), or 0 when it could not be made durable; the
  // journal refuses every later append then.
  std::uint64_t append(const std::string& text, const std::string& ledger_id);

  // Records that a text is completed (executed, given up, or refused after
  // its append). Not synced by itself: the next append's sync or close()
  // takes it along, and a crash before that only makes the text come back.
  void complete(std::uint64_t seq);

  // Takes in the lines of a backup file (`name` inside the folder) as
  // accepted texts with the given ledger ids (one per line, empty for none),
  // then records the file as taken in and syncs. The caller deletes the file
  // afterwards. False when the journal could not be written.
  bool take_in(const std::string& name, const std::vector<std::string>& lines,
               const std::vector<std::string>& ledger_ids);

  // Before texts are appended to backup file `name` (inside the folder), one
  // line each in the order of `seqs`: records the move with the file's
  // present size (*offset) and syncs. After the file holds them (synced),
  // moved() completes them; after a failed write, move_failed() cuts the
  // file back to *offset and the texts stay outstanding. One of the two
  // must follow a successful begin_move().
  bool begin_move(const std::string& name, const std::vector<std::uint64_t>& seqs, long* offset);
  void moved(const std::vector<std::uint64_t>& seqs);
  void move_failed(const std::string& name, long offset);

  // Size of the journal file in bytes, and how many texts are outstanding.
  std::uint64_t file_bytes() const;
  std::size_t outstanding_count() const;

 private:
  struct Live {
    std::string ledger_id;
    std::string text;
  };
  bool read_file_locked(std::string* bytes);
  bool keep_damaged_copy_locked(const std::string& bytes);
  bool accept_identity_locked(const JournalReplay& replayed, const JournalIdentity& identity);
  void settle_locked(JournalReplay& replayed);
  // Appends one record; `seq` is an A record's text number, 0 for the
  // highest number given out so far.
  bool write_record_locked(char kind, std::uint64_t seq, const std::vector<std::string>& fields,
                           const std::string* text = nullptr);
  bool sync_through_locked(std::unique_lock<std::mutex>& hold, std::uint64_t written);
  bool rewrite_locked();
  void compact_if_due_locked();
  std::string path(const std::string& name) const;
  int open_in_folder(const std::string& name, int flags, mode_t mode) const;

  mutable std::mutex mutex_;
  std::condition_variable synced_cv_;
  std::string folder_;
  int dir_ = -1;  // the folder, opened without following a link
  int fd_ = -1;
  bool failed_ = false;
  bool refused_ = false;
  JournalIdentity identity_;  // written as the first record of every rewrite
  bool syncing_ = false;
  int handoffs_ = 0;  // moves and takings-in under way: no compaction
  std::uint64_t next_seq_ = 1;
  std::uint64_t written_ = 0;  // records written so far
  std::uint64_t synced_ = 0;   // records known to be on disk
  std::uint64_t file_bytes_ = 0;
  std::uint64_t live_bytes_ = 0;
  std::map<std::uint64_t, Live> live_;
};

// The bridge server's journal (open only while WriteJournal is 1).
WriteJournal& write_journal();

}  // namespace gatesrv
