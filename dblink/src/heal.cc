// Detecting a dropped connection and opening it again with the logon data,
// at the entry's next use or, for idle entries, by a background healer.
#include "heal.h"

#include <strings.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "connect.h"
#include "table.h"

namespace dblink {
namespace {

// Driver messages (PostgreSQL ODBC and libpq texts among them) that report a
// link that is gone while the SQL state is a general one such as HY000.
// Matched case-insensitively anywhere in the message.
constexpr const char* kLostTexts[] = {
    "server closed the connection",
    "could not send",
    "could not receive",
    "no connection to the server",
    "connection to server was lost",
    "terminating connection",
    "connection not open",
    "the connection has been closed",
    "communication link failure",
    "broken pipe",
    "connection reset",
    "ssl syscall error",
};

bool contains_nocase(const char* text, const char* needle) {
  const std::size_t n = std::strlen(needle);
  for (const char* p = text; *p != '\0'; ++p) {
    if (::strncasecmp(p, needle, n) == 0) return true;
  }
  return false;
}

// Connects idle entries flagged through a sibling again as soon as their
// retry is due, so that a pool whose database answers again is whole before
// requests need each entry (a request reserves the lowest idle entry first,
// so the higher ones may go unused for a long time). Started at the first lost connection;
// stopped and joined when the library is unloaded. Each entry it works on is
// marked busy, so no request shares it meanwhile.
class Healer {
 public:
  ~Healer() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void wake() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stop_) return;
    woken_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_all();
  }

 private:
  // While such entries are flagged, looks again every kHealerPollMs (each
  // failed reconnect makes its entry due again only after kRelinkRetryMs).
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      woken_ = false;
      lock.unlock();
      const bool pending = heal_due_entries();
      lock.lock();
      const auto woken = [this] { return stop_ || woken_; };
      if (pending) {
        wake_.wait_for(lock, std::chrono::milliseconds(kHealerPollMs), woken);
      } else {
        wake_.wait(lock, woken);
      }
    }
  }

  // Reconnects every flagged idle entry that is due; true when some entry
  // is still flagged. Each pass over an entry either clears its flag or puts
  // its next try into the future, so the loop ends.
  static bool heal_due_entries() {
    for (int index = reserve_due_lost(); index >= 0; index = reserve_due_lost()) {
      relink_if_lost(index);
      mark_idle(index);
    }
    return any_sibling_lost();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool woken_ = false;
  std::thread thread_;
};

// Constructed at the first lost connection, so it is destroyed (and its
// thread joined) before the connection table it works on.
Healer& healer() {
  static Healer instance;
  return instance;
}

}  // namespace

bool link_lost(const OdbcError& error) {
  // Class 08: connection exceptions. 57P01 and 57P02: PostgreSQL ended the
  // session (administrator command or fast shutdown, crash of another
  // backend); the driver reports the session's last words under them.
  if (error.state[0] == '0' && error.state[1] == '8') return true;
  if (std::strcmp(error.state, "57P01") == 0 || std::strcmp(error.state, "57P02") == 0) {
    return true;
  }
  // 25006: a write refused because the session is read-only. Behind a
  // balancer this is a node that was turned into a replica by a failover or
  // switchover while the connection stayed open; a new connection reaches
  // the new primary.
  if (std::strcmp(error.state, "25006") == 0) return true;
  for (const char* text : kLostTexts) {
    if (contains_nocase(error.message, text)) return true;
  }
  return false;
}

void note_failure(int index, const OdbcError& error) {
  if (!link_lost(error)) return;
  mark_lost(index);
  DB_LOG(kErrorLevel, "ODBC connection %d lost (%s), reconnect before its next use\n", index,
         error.state);
  mark_siblings_lost(index);
  healer().wake();
}

bool relink_if_lost(int index) {
  OdbcLink old_link;
  LogonData logon;
  if (!take_lost(index, &old_link, &logon)) return true;
  // The dead connection's handles go first; the driver may still hold a
  // socket for it.
  close_link(old_link);
  OdbcLink link;
  const bool ok =
      open_link(logon.dsn.c_str(), logon.user.c_str(), logon.password.c_str(), true, &link);
  logon.password.assign(logon.password.size(), '\0');
  if (!ok) {
    relink_failed(index, kRelinkRetryMs);
    DB_LOG(kErrorLevel, "ODBC connection %d reconnect failed, retried at its next reservation\n",
           index);
    return false;
  }
  if (!relink_done(index, link)) {
    // Logged off while it was being connected again.
    close_link(link);
    return false;
  }
  DB_LOG(kNormalLevel, "ODBC connection %d re-established\n", index);
  return true;
}

}  // namespace dblink
