// Accounting of the soak: ids in the database and in backup files, and the
// server's descriptors and resident memory.
#include "soak_audit.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "testsupport/odbc_env.h"

namespace soak {
namespace {

// Counts where WRITE ids ended up and reads a process's state from /proc. Both id counters fill
// the same kind of map, id to number of copies: database_ids from a grouped query, file_ids by
// handing each matching file's whole text to count_ids. The process functions walk the fd folder
// afresh on each call, so their answers hold for that moment only.
bool ends_with(const std::string& text, const std::string& suffix) {
  // The size check comes first because the unsigned subtraction would wrap for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every "values (<number>" in a text of any length (a whole backup or
// bad-data file).
void count_ids(const std::string& text, IdCounts* ids) {
  static const std::string kMark = "values (";
  for (std::size_t at = text.find(kMark); at != std::string::npos;
       at = text.find(kMark, at + 1)) {
    const char* start = text.c_str() + at + kMark.size();
    char* end = nullptr;
    long long id = std::strtoll(start, &end, 10);
    // A text "values (42, 'c3')" adds one to id 42; without a number after the mark, strtoll
    // leaves end at start and nothing is counted.
    if (end != start) ++(*ids)[id];
  }
}

}  // namespace

bool database_ids(const std::string& dsn, const std::string& user, const std::string& password,
                  const std::string& table, IdCounts* ids, std::string* error) {
  ids->clear();
  auto rows = testsupport::query_rows(dsn, user, password,
                                      "SELECT id, count(*) FROM " + table + " GROUP BY id", error);
  // Failure is told by the error text alone, so an empty table returns true with an empty map.
  if (!error->empty()) return false;
  for (const auto& row : rows) {
    if (row.size() != 2) continue;
    (*ids)[std::strtoll(row[0].c_str(), nullptr, 10)] = std::atoi(row[1].c_str());
  }
  return true;
}

IdCounts file_ids(const std::string& folder, const std::string& suffix) {
  IdCounts ids;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return ids;
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    if (ends_with(entry->d_name, suffix)) names.push_back(folder + "/" + entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& path : names) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    count_ids(text.str(), &ids);
  }
  return ids;
}

ProcessFigures process_figures(pid_t pid) {
  ProcessFigures figures;
  const std::string base = "/proc/" + std::to_string(pid);
  if (DIR* dir = ::opendir((base + "/fd").c_str())) {
    int count = 0;
    while (struct dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    figures.descriptors = count;
  }
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A line "VmRSS:  5120 kB" gives 5120, as atol skips the blanks and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kb = std::atol(line.c_str() + 6);
  }
  return figures;
}

bool has_file_open(pid_t pid, const std::string& path) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (!found) {
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    char target[4096];
    // readlinkat writes no terminating zero, so the comparison uses the returned size; "." and
    // ".." are not links, fail with -1 and never match.
    ssize_t size = ::readlinkat(::dirfd(dir), entry->d_name, target, sizeof target - 1);
    found = size > 0 && path == std::string(target, static_cast<std::size_t>(size));
  }
  ::closedir(dir);
  return found;
}

}  // namespace soak
