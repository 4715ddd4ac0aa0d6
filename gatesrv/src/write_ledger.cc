// The write ledger: instance ids, one transaction per cached text with the
// insert of its id, the look-up before a retry whose earlier commit may
// have happened, and the pruning of old ids.
#include "write_ledger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>

#include "datasource_definition.h"
#include "dblink.h"
#include "gatesrv_log.h"
#include "platform/config_store.h"
#include "request_parser.h"
#include "request_processing.h"

namespace gatesrv {
namespace {

constexpr auto kPruneInterval = std::chrono::hours(1);

struct LedgerState {
  std::mutex mutex;
  bool on = false;
  std::string table;
  int days = 7;
  std::string prefix;  // "<instance>.<start>."
  std::atomic<std::uint64_t> next{1};
  std::map<int, std::chrono::steady_clock::time_point> pruned;  // by group
};

LedgerState& ledger() {
  static LedgerState state;
  return state;
}

// letters, digits and underscores, not starting with a digit, with at most
// one dot between two such names
bool plain_table_name(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  bool word_start = true;
  int dots = 0;
  for (char c : name) {
    if (c == '.') {
      if (word_start || ++dots > 1) return false;
      word_start = true;
      continue;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_') || (word_start && std::isdigit(u))) return false;
    word_start = false;
  }
  return !word_start;
}

std::string random_instance() {
  std::random_device device;
  std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// Reads "instance=<hex>" and "starts=<n>" from the instance file.
bool read_instance(const std::string& path, std::string* instance, std::uint64_t* starts) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char line[128];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    line[std::strcspn(line, "\r\n")] = '\0';
    if (std::strncmp(line, "instance=", 9) == 0) instance->assign(line + 9);
    if (std::strncmp(line, "starts=", 7) == 0) *starts = std::strtoull(line + 7, nullptr, 10);
  }
  std::fclose(file);
  if (instance->size() != 16) return false;
  for (char c : *instance) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Replaces the instance file in one step (temporary file, sync, rename).
bool write_instance(const std::string& folder, const std::string& instance,
                    std::uint64_t starts) {
  const std::string path = folder + "/" + kLedgerInstanceFile;
  const std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = "instance=" + instance + "\nstarts=" + std::to_string(starts) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// True when the id is in the ledger table (the statement ran on
// `connection`); *failed when the look-up itself failed.
bool id_recorded(int connection, const std::string& table, const std::string& id, bool* failed) {
  const std::string sql = "SELECT id FROM " + table + " WHERE id = '" + id + "'";
  *failed = sub_SQLalloc(connection, sql.c_str()) != 0;
  return !*failed && sub_getnblock(connection) == 0;
}

// Ends the transaction with a rollback and tells whether the connection is
// still there (a rollback on a lost connection reports the outcome unknown).
bool rollback_alive(int connection) { return sub_SQLendtran(connection, 0) != -2; }

void prune_if_due(LedgerState& l, int connection, int group, const std::string& table,
                  int days) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> hold(l.mutex);
    auto it = l.pruned.find(group);
    if (it != l.pruned.end() && now - it->second < kPruneInterval) return;
    l.pruned[group] = now;
  }
  const std::string sql = "DELETE FROM " + table + " WHERE done_at < '" +
                          ledger_timestamp(static_cast<long>(days) * 86400L) + "'";
  if (sub_SQLalloc(connection, sql.c_str()) == 0) {
    GS_LOG(GS_NORMAL, "Ledger %s pruned of ids older than %d days\n", table.c_str(), days);
  } else {
    GS_LOG(GS_ERROR, "Ledger %s could not be pruned\n", table.c_str());
  }
}

}  // namespace

std::string ledger_timestamp(long seconds_ago) {
  std::time_t when = std::time(nullptr) - seconds_ago;
  std::tm utc{};
  gmtime_r(&when, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

bool ledger_configure(const std::string& folder) {
  LedgerState& l = ledger();
  std::lock_guard<std::mutex> hold(l.mutex);
  l.on = false;
  l.pruned.clear();
  char value[512];
  // Read quietly: a server without the setting logs what it always did.
  if (platform::config_read("WriteLedger", value, sizeof value) != platform::ConfigReadResult::kOk ||
      value[0] == '\0') {
    return false;
  }
  if (!plain_table_name(value)) {
    GS_LOG(GS_ERROR, "WriteLedger %s is not a plain table name, ledger off\n", value);
    return false;
  }
  l.table = value;
  l.days = 7;
  if (platform::config_read("WriteLedgerDays", value, sizeof value) ==
          platform::ConfigReadResult::kOk &&
      value[0] != '\0') {
    const int days = decimal_value(value);
    if (days >= 1) {
      l.days = days;
    } else {
      GS_LOG(GS_ERROR, "WriteLedgerDays %s is not a number of days, 7 days kept\n", value);
    }
  }
  std::string instance;
  std::uint64_t starts = 0;
  if (folder.empty()) {
    instance = random_instance();
    GS_LOG(GS_ERROR, "Ledger without a savedata folder: instance id %s for this run only\n",
           instance.c_str());
  } else {
    const std::string path = folder + "/" + kLedgerInstanceFile;
    if (!read_instance(path, &instance, &starts)) {
      instance = random_instance();
      starts = 0;
    }
    ++starts;
    if (!write_instance(folder, instance, starts)) {
      // Another start number cannot be promised: a fresh instance id keeps
      // the ids of this run apart from every earlier one.
      instance = random_instance();
      starts = 1;
      GS_LOG(GS_ERROR, "Ledger instance file %s cannot be written: instance id %s for this run\n",
             path.c_str(), instance.c_str());
    }
  }
  l.prefix = instance + "." + std::to_string(starts) + ".";
  l.next.store(1);
  l.on = true;
  GS_LOG(GS_NORMAL, "Ledger table %s, ids %s<n>, pruned after %d days\n", l.table.c_str(),
         l.prefix.c_str(), l.days);
  return true;
}

void ledger_reset() {
  LedgerState& l = ledger();
  std::lock_guard<std::mutex> hold(l.mutex);
  l.on = false;
  l.pruned.clear();
}

bool ledger_on() {
  LedgerState& l = ledger();
  std::lock_guard<std::mutex> hold(l.mutex);
  return l.on;
}

std::string ledger_next_id() {
  LedgerState& l = ledger();
  std::lock_guard<std::mutex> hold(l.mutex);
  if (!l.on) return "";
  return l.prefix + std::to_string(l.next.fetch_add(1));
}

ExecuteResult ledger_execute(const char* text, const std::string& id, bool* maybe_ran) {
  LedgerState& l = ledger();
  std::string table;
  int days;
  {
    std::lock_guard<std::mutex> hold(l.mutex);
    table = l.table;
    days = l.days;
  }
  ParsedRequest request;
  if (!parse_request(text, &request)) {
    GS_FILE_LOG(GS_ERROR, "data broken\n");
    return ExecuteResult::kFailed;
  }
  const int group = decimal_value(request.group.c_str());
  const int connection = reserve_connection(group);
  if (connection < 0) {
    GS_LOG(GS_ERROR, "Fatal Eror : **** ODBC logon failure **** \n");
    return ExecuteResult::kFailedTransient;
  }
  ExecuteResult result = ExecuteResult::kFailedTransient;
  if (sub_SQLautocommit(connection, 0) != 0) {
    release_connection(connection, group);
    return ExecuteResult::kFailedTransient;
  }
  bool lookup_failed = false;
  if (*maybe_ran && id_recorded(connection, table, id, &lookup_failed)) {
    GS_LOG(GS_NORMAL, "Ledger id %s found: the text ran before, counted as done\n", id.c_str());
    rollback_alive(connection);
    result = ExecuteResult::kExecuted;
  } else if (lookup_failed) {
    GS_LOG(GS_ERROR, "Ledger id %s could not be looked up in %s\n", id.c_str(), table.c_str());
    rollback_alive(connection);
  } else if (sub_SQLalloc(connection, request.sql.c_str()) != 0) {
    GS_LOG(GS_ERROR, "SQL Alloc error\n");
    // A failure that may pass (a lock, a conflict, a time-out) is retried as
    // it is without the ledger; a rollback that finds the connection gone
    // says the failure was the connection's, not the statement's.
    const bool passing = statement_failure(connection) == ExecuteResult::kFailedTransient;
    const bool alive = rollback_alive(connection);
    result = alive && !passing ? ExecuteResult::kFailed : ExecuteResult::kFailedTransient;
  } else {
    const std::string insert = "INSERT INTO " + table + " (id, done_at) VALUES ('" + id +
                               "', '" + ledger_timestamp(0) + "')";
    if (sub_SQLalloc(connection, insert.c_str()) != 0) {
      // A ledger that refuses the id (already there, or the table missing)
      // never lets the text count as done without it: retried with the
      // look-up first.
      GS_LOG(GS_ERROR, "Ledger id %s could not be recorded in %s, retried later\n", id.c_str(),
             table.c_str());
      rollback_alive(connection);
      *maybe_ran = true;
    } else {
      const int commit = sub_SQLendtran(connection, 1);
      if (commit == 0) {
        result = ExecuteResult::kExecuted;
      } else {
        // -2: the connection broke during the commit; -1: refused. Either
        // way the retry looks the id up before it runs the text again.
        GS_LOG(GS_ERROR, "Ledger id %s: commit %s, looked up before the retry\n", id.c_str(),
               commit == -2 ? "outcome unknown" : "failed");
        if (commit == -2) *maybe_ran = true;
      }
    }
  }
  if (sub_SQLautocommit(connection, 1) == 0 && result == ExecuteResult::kExecuted) {
    prune_if_due(l, connection, group, table, days);
  }
  release_connection(connection, group);
  return result;
}

}  // namespace gatesrv
