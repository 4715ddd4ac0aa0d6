// The bridge identity a write journal records, and the check at start.
#include "journal_identity.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "datasource_definition.h"
#include "platform/config_store.h"
#include "request_parser.h"

namespace gatesrv {
namespace {

// Joins text only: "." or ".." parts and symbolic links stay as written, and identity_conflict
// later compares the results as plain strings. If the working directory cannot be read, the
// relative path is returned unchanged.
std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// The group a cached text names, or -1 when it names none that could run.
int group_of(const std::string& text) {
  ParsedRequest request;
  if (!parse_request(text.c_str(), &request)) return -1;
  // decimal_value would accept a sign and stop at the first other character, reading "2x" as 2, so
  // anything but digits is turned away first. An empty group means group 0.
  for (char c : request.group) {
    if (c < '0' || c > '9') return -1;
  }
  return request.group.empty() ? 0 : decimal_value(request.group.c_str());
}

}  // namespace

JournalIdentity current_journal_identity() {
  JournalIdentity identity;
  identity.config_path = absolute(platform::config_file_path());
  char value[1024];
  if (platform::config_read("numODBCdtsrc", value, sizeof value) !=
      platform::ConfigReadResult::kOk) {
    return identity;
  }
  const int count = decimal_value(value);
  // Group numbers run from 0 to at most 999. A missing or malformed definition leaves its group
  // out of the map, and only the data source name is kept, so a changed user, password or
  // connection count causes no conflict.
  for (int k = 0; k < count && k < 1000; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "ODBC_%d", k);
    DataSourceDefinition definition;
    if (platform::config_read(name, value, sizeof value) == platform::ConfigReadResult::kOk &&
        parse_datasource_definition(value, &definition)) {
      identity.data_sources[k] = definition.data_source;
    }
  }
  return identity;
}

std::vector<std::string> identity_fields(const JournalIdentity& identity) {
  std::vector<std::string> fields{identity.config_path.empty() ? "-" : identity.config_path};
  for (const auto& [group, source] : identity.data_sources) {
    fields.push_back(std::to_string(group) + "=" + source);
  }
  return fields;
}

// Reverses identity_fields. The result is built in a local, so *out stays untouched when a field
// is malformed.
bool identity_from_fields(const std::vector<std::string>& fields, JournalIdentity* out) {
  if (fields.empty()) return false;
  JournalIdentity identity;
  identity.config_path = fields[0] == "-" ? "" : fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) {
    // Splits at the first '=', so a source name may contain more: "3=a=b" gives group 3 and source
    // "a=b".
    const std::size_t eq = fields[i].find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    identity.data_sources[std::atoi(fields[i].substr(0, eq).c_str())] = fields[i].substr(eq + 1);
  }
  *out = std::move(identity);
  return true;
}

std::string identity_conflict(const JournalIdentity& recorded, const JournalIdentity& current,
                              const std::vector<std::string>& texts) {
  if (recorded.config_path != current.config_path) {
    return "it belongs to the bridge of configuration file " + recorded.config_path +
           ", this one's is " + current.config_path;
  }
  // Only groups named by the given texts are compared, each once, so a changed data source that no
  // text uses does not block the journal.
  std::set<int> groups;
  for (const std::string& text : texts) groups.insert(group_of(text));
  for (int group : groups) {
    auto was = recorded.data_sources.find(group);
    if (was == recorded.data_sources.end()) continue;  // unknown then: nothing to compare
    auto now = current.data_sources.find(group);
    // A group recorded earlier but no longer configured reads as an empty name, which differs from
    // a recorded non-empty one and is reported as "none".
    const std::string now_name = now == current.data_sources.end() ? "" : now->second;
    if (now_name != was->second) {
      return "its texts of group " + std::to_string(group) + " were written for data source " +
             was->second + ", group " + std::to_string(group) + " now names " +
             (now_name.empty() ? "none" : now_name);
    }
  }
  return "";
}

}  // namespace gatesrv
