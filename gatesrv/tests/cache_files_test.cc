// The write cache's files on a running gatesrv: a text with a line end is
// never cached and a reload never runs a text that differs from one a client
// sent, backup files reload oldest first, a failure that may pass is retried
// whatever StoreBadData says, a given-up text is logged with its text or
// written as one line of a bad-data file, the savedata folder is created at
// start and refused when others may write it, no file of it is reached
// through a symbolic link, and its files are readable by the owner only.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_harness.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait.h"

namespace {

using gatesrv_test::Bridge;
using Frames = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

std::string insert_later(int value) {
  return "WRITE,,0,insert into later values (" + std::to_string(value) + ")";
}

int count_rows(Bridge& bridge, const std::string& table) {
  auto rows = bridge.rows("select count(*) from " + table);
  return rows.empty() ? -1 : std::stoi(rows[0][0]);
}

// The bad-data files of the savedata folder, in name (time) order, run
// together.
std::string bad_data_text(Bridge& bridge) {
  std::string text;
  for (const std::string& file : bridge.saved_files(".err")) text += testsupport::read_file(file);
  return text;
}

unsigned file_mode(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// "Q%Y%m%d%H%M%S" + suffix for `offset` seconds from now, in local time as
// the server names its files.
std::string timed_name(int offset, const std::string& suffix) {
  std::time_t when = std::time(nullptr) + offset;
  std::tm local{};
  localtime_r(&when, &local);
  char name[64];
  std::strftime(name, sizeof name, "Q%Y%m%d%H%M%S", &local);
  return name + suffix;
}

// Runs a program to its end; its exit code, or -1.
int run(const std::vector<std::string>& argv) {
  testsupport::ChildProcess child(argv);
  int code = -1;
  if (!child.started() || !child.wait_exit(std::chrono::seconds(30), &code)) return -1;
  return code;
}

// A second real client of the database (the sqlite3 tool) that holds an
// exclusive lock on it until released. The tool waits up to 20 s for the
// lock (another reader may hold the file for a moment) and stops at an
// error, and the lock counts as taken only once a reader of the database is
// refused with "database is locked".
class ExclusiveLock {
 public:
  ExclusiveLock(Bridge& bridge, const std::string& database)
      : holder_({"/usr/bin/sqlite3", "-bail", database}, {}, &script_) {
    bridge.odbc().add_dsn("probe_db", "ulm_sqlite3", {"Database=" + database, "Timeout=1"});
    taken_ = holder_.started() && testsupport::wait_until([&] {
      std::string error = testsupport::exec_sql("probe_db", "", "", {"select count(*) from t"});
      return error.find("database is locked") != std::string::npos || !holder_.running();
    }) && holder_.running();
  }
  bool taken() const { return taken_; }
  // Rolls back and waits for the tool to end; false when it did not.
  bool release() {
    holder_.write_stdin("ROLLBACK;\n");
    holder_.close_stdin();
    int code = -1;
    return holder_.wait_exit(std::chrono::seconds(30), &code) && code == 0;
  }

 private:
  std::string script_ = ".timeout 20000\nBEGIN EXCLUSIVE;\n";
  testsupport::ChildProcess holder_;
  bool taken_ = false;
};

class CacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    database = bridge.use_sqlite(2);
    bridge.set("WriteCashe", "1");
    bridge.sql({"CREATE TABLE t (v INTEGER)"});
  }
  Bridge bridge;
  std::string database;
};

// A WRITE whose SQL holds CR, LF or CR LF runs at once, as with the cache
// off, and its row holds the text unchanged. Were it cached and backed up,
// its second line would come back as a WRITE of its own: the failing texts
// below (no table "later" yet) would delete every member after the restart.
TEST_F(CacheFiles, TextWithALineEndRunsDirectlyAndNeverComesBackChanged) {
  bridge.set("StoreBadData", "3");
  bridge.set("reload_queue", "1");
  bridge.sql({"CREATE TABLE member (id INTEGER, name TEXT)",
              "INSERT INTO member VALUES (1, 'a'), (2, 'b'), (3, 'c')",
              "CREATE TABLE notes (v TEXT)"});
  ASSERT_TRUE(bridge.start());
  const std::vector<std::string> line_ends = {"\n", "\r", "\r\n"};
  std::vector<std::string> noted;
  for (const std::string& line_end : line_ends) {
    SCOPED_TRACE(testing::PrintToString(line_end));
    std::string note = "note" + line_end + "WRITE,,0,delete from member --";
    EXPECT_EQ(Frames{"OK;"},
              bridge.request("WRITE,,0,insert into notes values ('" + note + "')").frames);
    noted.push_back(note);
    // Run before the reply: the row is there when "OK;" arrives.
    Rows expected;
    for (const std::string& n : noted) expected.push_back({n});
    EXPECT_EQ(expected, bridge.rows("select v from notes order by rowid"));
    EXPECT_EQ(Frames{"NG"},
              bridge.request("WRITE,,0,insert into later values ('" + note + "')").frames);
  }
  EXPECT_EQ(0u, bridge.count_log("Data cashed in slot"));
  // One ordinary text waits for its retry and goes to the backup.
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(99)).frames);
  ASSERT_TRUE(bridge.wait_log("flag=default"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());

  bridge.sql({"CREATE TABLE later (v TEXT)"});
  ASSERT_TRUE(bridge.start());
  ASSERT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "later") >= 1; }));
  EXPECT_EQ((Rows{{"99"}}), bridge.rows("select v from later"));
  EXPECT_EQ(3, count_rows(bridge, "member"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// A backup written by an older build may hold a text split by a line end,
// and a last line cut short by a crash. Only whole WRITE lines are loaded;
// the pieces and the cut line go to a bad-data file, one per line.
TEST_F(CacheFiles, OlderBackupLoadsOnlyWholeTexts) {
  const std::string split_head = "WRITE,,0,delete from t where v < 100";
  const std::string split_tail = " or v = 1";
  const std::string cut = "WRITE,,0,insert into t values (3)";
  ASSERT_TRUE(testsupport::write_file(
      bridge.savedata() + "/Q20010413101530.sav",
      "WRITE,,0,insert into t values (1)\r\n" + split_head + "\r\n" + split_tail + "\r\n" +
          "WRITE,,0,insert into t values (2)\r\n" + cut));
  bridge.set("reload_queue", "1");
  ASSERT_TRUE(bridge.start());
  EXPECT_TRUE(bridge.saved_files(".sav").empty());
  EXPECT_EQ(3u, bridge.count_log("is not a whole text, not reloaded"));
  EXPECT_EQ(split_head + "\n" + split_tail + "\n" + cut + "\n", bad_data_text(bridge));
  ASSERT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "t") >= 2; }));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ((Rows{{"1"}, {"2"}}), bridge.rows("select v from t order by v"));
}

// A backup file's texts are quoted in the reload's log lines with their
// control characters escaped: no saved byte, a line end within a line or the
// piece of a text split by one, starts a log line of its own.
TEST_F(CacheFiles, ReloadedTextsCannotForgeLogLines) {
  const std::string forged = "2026/01/01 00:00:00*(  forged:0001) ERROR 0001-0001 : forged";
  struct Case {
    const char* name;
    std::string saved;   // the backup file's lines
    std::string logged;  // the line that quotes them, from its message on
  } cases[] = {
      {"escape sequence in a whole text", "WRITE,,0,insert into t values (1) --\x1b[2J\n",
       "data to store = WRITE,,0,insert into t values (1) --\\x1B[2J"},
      {"carriage return within a line", "WRITE,,0,insert into t values (2) --\r" + forged + "\n",
       "not reloaded = (WRITE,,0,insert into t values (2) --\\r" + forged + ")"},
      {"piece after a line end", "WRITE,,0,insert into t values (3) --\n" + forged + "\x1b[2J\n",
       "not reloaded = (" + forged + "\\x1B[2J)"},
  };
  std::string saved;
  for (const Case& c : cases) saved += c.saved;
  ASSERT_TRUE(testsupport::write_file(bridge.savedata() + "/Q20010413101530.sav", saved));
  bridge.set("reload_queue", "1");
  ASSERT_TRUE(bridge.start());
  for (const Case& c : cases) {
    EXPECT_TRUE(bridge.wait_log(c.logged)) << c.name;
    EXPECT_EQ(1u, bridge.count_log(c.logged)) << c.name;
  }
  const std::vector<std::string> quoting = bridge.config().log_lines_with("forged");
  EXPECT_EQ(2u, quoting.size());
  for (const std::string& line : quoting) {
    EXPECT_NE(0u, line.find(forged)) << line;
    EXPECT_NE(std::string::npos, line.find("not reloaded = (")) << line;
  }
  EXPECT_EQ(std::string::npos, bridge.process()->stdout_text().find("\n" + forged));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// Backup files run oldest first, whatever order the folder lists them in,
// and each file line by line. A name without a time comes last.
TEST_F(CacheFiles, ReloadRunsTheOldestFileFirstThenByLine) {
  bridge.sql({"CREATE TABLE runs (id INTEGER PRIMARY KEY AUTOINCREMENT, file TEXT, line INTEGER)"});
  // Created in neither time order nor its reverse.
  const std::vector<std::string> created = {"Q20010413101530", "Q19991231235959", "manual",
                                            "Q20261216080000", "Q20010413101529"};
  for (const std::string& file : created) {
    std::string text;
    for (int line = 1; line <= 3; ++line) {
      text += "WRITE,,0,insert into runs (file, line) values ('" + file + "', " +
              std::to_string(line) + ")\n";
    }
    ASSERT_TRUE(testsupport::write_file(bridge.savedata() + "/" + file + ".sav", text));
  }
  bridge.set("reload_queue", "1");
  ASSERT_TRUE(bridge.start());
  ASSERT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "runs") == 15; }));
  Rows expected;
  for (const char* file : {"Q19991231235959", "Q20010413101529", "Q20010413101530",
                           "Q20261216080000", "manual"}) {
    for (const char* line : {"1", "2", "3"}) expected.push_back({file, line});
  }
  EXPECT_EQ(expected, bridge.rows("select file, line from runs order by id"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// The database is locked for a few seconds while a cached text runs: with
// StoreBadData 1 the text is still kept and runs on its retry, also when the
// ledger runs the text and its id in one transaction.
class CacheFilesLock : public CacheFiles, public ::testing::WithParamInterface<bool> {};

TEST_P(CacheFilesLock, TransientFailureIsRetriedWhateverStoreBadDataSays) {
  const bool ledger = GetParam();
  if (ledger) {
    bridge.sql({"CREATE TABLE write_ledger (id TEXT PRIMARY KEY, done_at TIMESTAMP NOT NULL)"});
    bridge.set("WriteLedger", "write_ledger");
  }
  // The bridge's data source gives up on a lock after 200 ms (the test's own
  // connections wait up to 20 s).
  bridge.odbc().add_dsn("impatient_db", "ulm_sqlite3", {"Database=" + database, "Timeout=200"});
  bridge.set("ODBC_0", "impatient_db,tester,secret-pw,1");
  bridge.set("StoreBadData", "1");
  bridge.set("gsv_retry_passes", "2");
  ASSERT_TRUE(bridge.start());

  ExclusiveLock lock(bridge, database);
  ASSERT_TRUE(lock.taken()) << "the lock was not taken";
  EXPECT_EQ(Frames{"OK;"}, bridge.request("WRITE,,0,insert into t values (7)").frames);
  ASSERT_TRUE(bridge.wait_log("failed for a passing cause, data kept in slot 0"))
      << bridge.config().log_text();
  ASSERT_TRUE(lock.release());
  EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "t") == 1; },
                                      std::chrono::seconds(60)));
  EXPECT_EQ((Rows{{"7"}}), bridge.rows("select v from t"));
  if (ledger) {
    EXPECT_TRUE(testsupport::wait_until(
        [&] { return count_rows(bridge, "write_ledger") == 1; }, std::chrono::seconds(30)));
  }
  EXPECT_EQ(0u, bridge.count_log("flag=1"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutLedger, CacheFilesLock, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Ledger") : std::string("NoLedger");
                         });

// The bridge's connection read the schema before a table was created, and
// another process locks the database: the SQLite driver then reports the
// statement on the new table as "no such table" rather than as a busy
// database. That failure is the lock's: the text is kept and runs once the
// lock is gone, and is not dropped by StoreBadData 1.
TEST_F(CacheFiles, TableUnknownToAStaleSchemaUnderALockIsRetried) {
  bridge.odbc().add_dsn("impatient_db", "ulm_sqlite3", {"Database=" + database, "Timeout=200"});
  bridge.set("ODBC_0", "impatient_db,tester,secret-pw,1");
  bridge.set("StoreBadData", "1");
  bridge.set("gsv_retry_passes", "2");
  ASSERT_TRUE(bridge.start());
  // The one connection reads the schema of today.
  ASSERT_EQ((Frames{"OK:0", "OK;"}), bridge.request("SELECT,1,0,select count(*) from t").frames);
  bridge.sql({"CREATE TABLE fresh (v INTEGER)"});

  ExclusiveLock lock(bridge, database);
  ASSERT_TRUE(lock.taken()) << "the lock was not taken";
  EXPECT_EQ(Frames{"OK;"}, bridge.request("WRITE,,0,insert into fresh values (8)").frames);
  // The execution ends either way: kept for a retry, or given up.
  ASSERT_TRUE(testsupport::wait_until([&] {
    return bridge.count_log("data kept in slot 0") + bridge.count_log("flag=1") > 0;
  })) << bridge.config().log_text();
  EXPECT_EQ(0u, bridge.count_log("Queue data dropped")) << bridge.config().log_text();
  EXPECT_EQ(1u, bridge.count_log("failed for a passing cause, data kept in slot 0"));
  ASSERT_TRUE(lock.release());
  EXPECT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "fresh") == 1; },
                                      std::chrono::seconds(60)));
  EXPECT_EQ((Rows{{"8"}}), bridge.rows("select v from fresh"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// A text given up for good (StoreBadData 1) is named in an error line, its
// control characters escaped.
TEST_F(CacheFiles, DroppedTextIsLoggedWithItsText) {
  bridge.set("StoreBadData", "1");
  ASSERT_TRUE(bridge.start());
  bridge.set("log_type", "1");  // error lines only
  EXPECT_EQ(Frames{"OK;"}, bridge.request("WRITE,,0,insert into later values ('a\tb')").frames);
  EXPECT_TRUE(bridge.wait_log(
      "Queue data dropped from slot 0 = (WRITE,,0,insert into later values ('a\\x09b'))"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// StoreBadData 2: each given-up text is one line of the bad-data file,
// texts of the same second included, cached or direct. A text holding a
// line end (run directly) is written with its control characters escaped.
TEST_F(CacheFiles, BadDataFileHoldsOneTextPerLine) {
  bridge.set("StoreBadData", "2");
  ASSERT_TRUE(bridge.start());
  for (const char* cache : {"1", "0"}) {
    SCOPED_TRACE(std::string("WriteCashe ") + cache);
    bridge.set("WriteCashe", cache);
    for (const std::string& file : bridge.saved_files(".err")) std::remove(file.c_str());
    const Frames reply = cache[0] == '1' ? Frames{"OK;"} : Frames{"NG"};
    std::string expected;
    for (int v : {1, 2, 3}) {
      EXPECT_EQ(reply, bridge.request(insert_later(v)).frames);
      expected += insert_later(v) + "\n";
    }
    EXPECT_TRUE(testsupport::wait_until([&] { return bad_data_text(bridge) == expected; }))
        << bad_data_text(bridge);

    EXPECT_EQ(Frames{"NG"}, bridge.request("WRITE,,0,insert into later values ('a\r\nb')").frames);
    expected += "WRITE,,0,insert into later values ('a\\r\\nb')\n";
    EXPECT_TRUE(testsupport::wait_until([&] { return bad_data_text(bridge) == expected; }))
        << bad_data_text(bridge);
  }
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// A missing savedata folder is created at start, owner only, with any
// missing parent folders.
TEST_F(CacheFiles, SavedataFolderIsCreatedAtStart) {
  for (const char* relative : {"made", "deeper/still/made"}) {
    SCOPED_TRACE(relative);
    std::string folder = bridge.config().dir().file(relative);
    bridge.set("savedata", folder);
    ASSERT_TRUE(bridge.start());
    EXPECT_EQ(0700u, file_mode(folder));
    EXPECT_TRUE(bridge.wait_log("Savedata folder (" + folder + ") created"));
    EXPECT_EQ("00002OK", bridge.quit());
    EXPECT_EQ(0, bridge.wait_exit());
  }
}

// A folder that cannot be created stops the start with a line that says
// why; no client is ever answered.
TEST_F(CacheFiles, StartFailsWhenTheFolderCannotBeCreated) {
  std::string blocker = bridge.config().dir().file("plain-file");
  ASSERT_TRUE(testsupport::write_file(blocker, "x"));
  bridge.set("savedata", blocker + "/savedata");
  EXPECT_FALSE(bridge.start());
  EXPECT_EQ(1, bridge.wait_exit());
  EXPECT_EQ(1u, bridge.count_log("Savedata folder (" + blocker + "/savedata) cannot be created"));
  EXPECT_EQ(1u, bridge.count_log("Velmora server not started"));
  EXPECT_EQ(0u, bridge.count_log("Thread creation start"));
}

// A backup that cannot be written keeps the texts in the cache and names
// each in an error line; a later backup writes them.
TEST_F(CacheFiles, FailedBackupKeepsTheTextsAndLogsEach) {
  bridge.set("StoreBadData", "3");
  ASSERT_TRUE(bridge.start());
  for (int v : {1, 2}) EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(v)).frames);
  ASSERT_TRUE(bridge.wait_log("flag=default", 2));
  // The folder goes away with the instance lock file the server keeps in it.
  ASSERT_EQ(0, ::unlink((bridge.savedata() + "/gatesrv.lock").c_str()));
  ASSERT_EQ(0, ::rmdir(bridge.savedata().c_str()));
  bridge.set("flush_queue", "1");
  for (int slot : {0, 1}) {
    EXPECT_TRUE(bridge.wait_log("Queue backup failed, data kept in slot " + std::to_string(slot) +
                                " = (" + insert_later(slot + 1) + ")"));
  }
  ASSERT_EQ(0, ::mkdir(bridge.savedata().c_str(), 0700));
  bridge.set("flush_queue", "1");
  ASSERT_TRUE(testsupport::wait_until([&] { return bridge.saved_files(".sav").size() == 1; }));
  EXPECT_TRUE(testsupport::wait_until([&] {
    return testsupport::read_lines(bridge.saved_files(".sav")[0]) ==
           std::vector<std::string>{insert_later(1), insert_later(2)};
  }));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
}

// A savedata folder that someone else may write is refused at start.
TEST_F(CacheFiles, FolderOthersMayWriteIsRefusedAtStart) {
  struct Case {
    const char* name;
    unsigned mode;
    bool other_owner;
    const char* reason;
  };
  for (const Case& c : {Case{"world-writable", 0777, false, "is writable by group or others"},
                        Case{"group-writable", 0770, false, "is writable by group or others"},
                        Case{"owned by nobody", 0700, true, "belongs to another user"}}) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && ::geteuid() != 0) {
      std::printf("skipped case '%s': needs root to give the folder to user nobody\n", c.name);
      continue;
    }
    ASSERT_EQ(0, ::chmod(bridge.savedata().c_str(), c.mode));
    const struct passwd* nobody = ::getpwnam("nobody");
    if (c.other_owner) {
      ASSERT_NE(nullptr, nobody);
      ASSERT_EQ(0, ::chown(bridge.savedata().c_str(), nobody->pw_uid, nobody->pw_gid));
    }
    std::size_t before = bridge.count_log(c.reason);
    EXPECT_FALSE(bridge.start());
    EXPECT_EQ(1, bridge.wait_exit());
    EXPECT_EQ(before + 1, bridge.count_log(c.reason));
    if (c.other_owner) {
      ASSERT_EQ(0, ::chown(bridge.savedata().c_str(), ::geteuid(), ::getegid()));
    }
  }
  EXPECT_EQ(0u, bridge.count_log("Thread creation start"));
}

// Symbolic links in the savedata folder, pointing at files outside it: the
// bad-data file, a backup file to reload and the reload's temporary file.
// None of them is followed; the files outside keep their contents.
TEST_F(CacheFiles, NoSavedataFileIsOpenedThroughALink) {
  testsupport::TempDir outside;
  const std::string victim = outside.file("victim");
  const std::string planted_sql = "WRITE,,0,insert into t values (99999)\n";
  ASSERT_TRUE(testsupport::write_file(victim, planted_sql));
  const std::string folder = bridge.savedata();
  ASSERT_EQ(0, ::symlink(victim.c_str(), (folder + "/x.sav").c_str()));
  // A backup to reload that overflows the cache: the reload keeps its last
  // lines through a temporary file (formerly "<name>.rest").
  std::string lines;
  for (int v = 1; v <= 1030; ++v) lines += "WRITE,,0,insert into t values (" + std::to_string(v) + ")\n";
  ASSERT_TRUE(testsupport::write_file(folder + "/Q20010413101530.sav", lines));
  ASSERT_EQ(0, ::symlink(victim.c_str(), (folder + "/Q20010413101530.sav.rest").c_str()));
  for (int offset = -2; offset <= 120; ++offset) {
    ::symlink(victim.c_str(), (folder + "/" + timed_name(offset, ".err")).c_str());
  }
  bridge.set("reload_queue", "1");
  bridge.set("StoreBadData", "2");
  ASSERT_TRUE(bridge.start());
  EXPECT_TRUE(bridge.wait_log("File (" + folder + "/x.sav) is not a regular file, not loaded"));
  EXPECT_EQ(0u, bridge.count_log("values (99999)")) << bridge.config().log_text();
  EXPECT_EQ(1u, bridge.count_log("Queue buffer overflow"));
  ASSERT_TRUE(testsupport::wait_until([&] { return count_rows(bridge, "t") == 1024; },
                                      std::chrono::seconds(60)));
  EXPECT_EQ(lines.substr(lines.find("WRITE,,0,insert into t values (1025)")),
            testsupport::read_file(folder + "/Q20010413101530.sav"));

  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(5)).frames);
  EXPECT_TRUE(bridge.wait_log("Bad data not written, dropped = (" + insert_later(5) + ")"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ(planted_sql, testsupport::read_file(victim));
  EXPECT_EQ(0644u, file_mode(victim));
}

// Another local user (nobody) may write the folder once its mode is opened
// after the start, and plants links to a file of root's: the folder is
// refused at its next use and nothing is written through the links.
TEST_F(CacheFiles, FolderOpenedToOthersLaterIsRefusedAtUse) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second local user (runuser -u nobody)";
  }
  testsupport::TempDir shared;
  ASSERT_EQ(0, ::chmod(shared.path().c_str(), 0755));
  const std::string folder = shared.file("savedata");
  const std::string victim = shared.file("victim");
  ASSERT_TRUE(testsupport::write_file(victim, "root's own\n"));
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  bridge.set("savedata", folder);
  bridge.set("StoreBadData", "2");
  ASSERT_TRUE(bridge.start());
  ASSERT_EQ(0, ::chmod(folder.c_str(), 0733));
  for (int offset = -2; offset <= 60; ++offset) {
    ASSERT_EQ(0, run({"/usr/sbin/runuser", "-u", "nobody", "--", "/bin/ln", "-s", victim,
                      folder + "/" + timed_name(offset, ".err")}));
  }
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(1)).frames);
  EXPECT_TRUE(bridge.wait_log("Savedata folder (" + folder + ") is writable by group or others"));
  EXPECT_TRUE(bridge.wait_log("Bad data not written, dropped = (" + insert_later(1) + ")"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  EXPECT_EQ("root's own\n", testsupport::read_file(victim));
}

// Backup and bad-data files hold client SQL: owner read and write only.
TEST_F(CacheFiles, FilesAreCreatedOwnerOnly) {
  bridge.set("StoreBadData", "2");
  ASSERT_TRUE(bridge.start());
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(1)).frames);
  ASSERT_TRUE(testsupport::wait_until([&] { return !bad_data_text(bridge).empty(); }));
  bridge.set("StoreBadData", "3");
  EXPECT_EQ(Frames{"OK;"}, bridge.request(insert_later(2)).frames);
  ASSERT_TRUE(bridge.wait_log("flag=default"));
  EXPECT_EQ("00002OK", bridge.quit());
  EXPECT_EQ(0, bridge.wait_exit());
  std::vector<std::string> files = bridge.saved_files(".err");
  std::vector<std::string> saved = bridge.saved_files(".sav");
  files.insert(files.end(), saved.begin(), saved.end());
  ASSERT_EQ(2u, files.size());
  for (const std::string& file : files) EXPECT_EQ(0600u, file_mode(file)) << file;
}

}  // namespace
