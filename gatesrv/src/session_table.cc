// The session table and the release of finished entries.
#include "session_table.h"

#include "gatesrv_log.h"

namespace gatesrv {
namespace {

std::mutex table_mutex;
SessionEntry entries[kSessionEntries];

}  // namespace

std::mutex& session_mutex() { return table_mutex; }

SessionEntry& session_entry(int index) { return entries[index]; }

void session_table_clear() {
  std::lock_guard<std::mutex> hold(table_mutex);
  for (SessionEntry& entry : entries) {
    entry.state.store(kSessionFree);
    entry.sock = -1;
  }
}

int release_finished_sessions(const char* line) {
  std::lock_guard<std::mutex> hold(table_mutex);
  int released = 0;
  for (int i = 0; i < kSessionEntries; ++i) {
    SessionEntry& entry = entries[i];
    if (entry.state.load() != kSessionFinished) continue;
    // The session thread sets "finished" as its last access to the entry,
    // so the entry can be reused at once.
    entry.sock = -1;
    entry.state.store(kSessionFree);
    GS_LOG(GS_NORMAL, line, i);
    ++released;
  }
  return released;
}

}  // namespace gatesrv
