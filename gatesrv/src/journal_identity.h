// Which bridge a write journal belongs to. The journal's first record names
// the bridge's configuration file (absolute path) and, per data-source
// group, the data source it names. A journal is replayed only by the bridge
// it names: the same configuration file, and every group that holds
// outstanding texts still naming the same data source. Other edits (a group
// added, a group without outstanding texts changed or removed, users,
// passwords, connection counts) leave the journal usable.
//
// Thread-safety: current_journal_identity reads the configuration (safe from
// any thread); the rest are pure functions.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gatesrv {

struct JournalIdentity {
  std::string config_path;                  // absolute; empty: unknown
  std::map<int, std::string> data_sources;  // group -> data source name
};

// This bridge's identity from its configuration in effect now.
JournalIdentity current_journal_identity();

// The identity as record fields, and back (false when malformed).
std::vector<std::string> identity_fields(const JournalIdentity& identity);
bool identity_from_fields(const std::vector<std::string>& fields, JournalIdentity* out);

// Why a journal recorded by `recorded` must not be replayed by the bridge
// `current` while `texts` are outstanding in it; empty when it may be.
std::string identity_conflict(const JournalIdentity& recorded, const JournalIdentity& current,
                              const std::vector<std::string>& texts);

}  // namespace gatesrv
