// The session table: 1024 entries, each free (0), running (1) or finished
// (2), with the client socket and the peer's address.
//
// Thread-safety: the session threads take free entries for the connections
// they accept; a session thread sets only its own entry to finished, as its
// last access to the entry; takes (free to running) and releases (finished
// to free) run under the table's lock. Session threads are kept and reused
// (session_pool.h), so a release has no thread to close.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <mutex>

namespace gatesrv {

inline constexpr int kSessionEntries = 1024;

enum SessionState { kSessionFree = 0, kSessionRunning = 1, kSessionFinished = 2 };

struct SessionEntry {
  std::atomic<int> state{kSessionFree};
  int sock = -1;
  sockaddr_in peer{};  // as accepted; sin_family AF_UNSPEC when unknown
};

std::mutex& session_mutex();
SessionEntry& session_entry(int index);

// Sets every entry free (at start, before any session runs).
void session_table_clear();

// Releases every finished entry, logging `line` ("Session %d closing\n" or
// "*** Session %d closing\n") with the entry number for each. Returns the
// number of entries released.
int release_finished_sessions(const char* line);

}  // namespace gatesrv
