// The settings table (baseutil/settings/setting_table.h) against the sources
// and the documents: every setting name that the code of the programs and
// libraries reads or writes is in the table, and every table entry is
// described in gatesrv.conf(5) and listed in the example configuration of
// the Debian package. Reads the checkout at ULM_SOURCE_DIR.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "setting_table.h"

namespace {

namespace fs = std::filesystem;

fs::path source_dir() {
  const char* dir = std::getenv("ULM_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(ULM_SOURCE_DIR_FALLBACK);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A table name as a regular expression: "<n>" any decimal number, "<nn>" two
// digits; everything else literal.
std::string name_pattern(const std::string& name) {
  std::string pattern;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 4, "<nn>") == 0) {
      pattern += "[0-9][0-9]";
      i += 3;
    } else if (name.compare(i, 3, "<n>") == 0) {
      pattern += "[0-9]+";
      i += 2;
    } else if (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_') {
      pattern += name[i];
    } else {
      pattern += std::string("\\") + name[i];
    }
  }
  return pattern;
}

// Folders of the checkout whose code reads settings: everything but tests,
// benchmarks, build trees and non-code folders.
bool scanned(const fs::path& relative) {
  for (const fs::path& part : relative) {
    const std::string p = part.string();
    if (p == "tests" || p == "bench" || p == "deploy" || p == "debian" || p == "man" ||
        p == "scripts" || p == "demo" || p == "settings" || p.rfind("build", 0) == 0 ||
        p.rfind(".", 0) == 0) {
      return false;
    }
  }
  const std::string ext = relative.extension().string();
  return ext == ".cc" || ext == ".h" || ext == ".c" || ext == ".cpp";
}

struct Found {
  std::string name;   // in table form ("ODBC_<n>")
  std::string where;  // file:line
};

// Setting names in one source file, in the ways the code names them: a
// literal given to a reading or writing function, an entry of a
// config_read_several table, a literal copied into a name buffer, a
// printf format of a numbered name, the field names of the daemon directory
// (formatted with "%02d_%s"), and any literal that looks like a bridge or
// monitor setting (gsv_..., proc_...) however it is used.
std::vector<Found> names_in(const fs::path& file, const std::string& where_prefix) {
  static const std::regex reader(
      R"re(\b\w*(?:regread|regwrite|config_read|config_number|setting|read_value)\w*\s*\(\s*"([^"%]+)")re");
  static const std::regex query_entry(R"re(\{\s*"([^"%]+)",\s*\w+,\s*sizeof\b)re");
  static const std::regex name_buffer(
      R"re(char\s+(?:name|\w*Value)\s*\[[^\]]*\]\s*=\s*"([^"%]+)")re");
  static const std::regex copied_name(R"re(snprintf\(\s*name\b[^;]*"%s",\s*"([^"%]+)")re");
  static const std::regex numbered(R"re("([A-Za-z]\w*?)_%l?d")re");
  static const std::regex family(R"re("((?:gsv|proc)_\w+)")re");
  static const std::regex directory_field(R"re("([A-Z][a-z]+_[A-Z][a-z]+)")re");

  std::vector<Found> found;
  std::istringstream lines(read_text(file));
  const bool daemon_directory = read_text(file).find("\"%02d_%s\"") != std::string::npos;
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string where = where_prefix + ":" + std::to_string(number);
    for (const std::regex* pattern : {&reader, &query_entry, &name_buffer, &copied_name, &family}) {
      for (std::sregex_iterator m(line.begin(), line.end(), *pattern), end; m != end; ++m) {
        found.push_back({(*m)[1].str(), where});
      }
    }
    for (std::sregex_iterator m(line.begin(), line.end(), numbered), end; m != end; ++m) {
      found.push_back({(*m)[1].str() + "_<n>", where});
    }
    if (daemon_directory) {
      for (std::sregex_iterator m(line.begin(), line.end(), directory_field), end; m != end; ++m) {
        found.push_back({"<nn>_" + (*m)[1].str(), where});
      }
    }
  }
  return found;
}

std::vector<Found> names_in_sources() {
  std::vector<Found> found;
  const fs::path root = source_dir();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    if (it->is_directory()) {
      if (!scanned(relative / "x.cc")) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !scanned(relative)) continue;
    std::vector<Found> in_file = names_in(it->path(), relative.string());
    found.insert(found.end(), in_file.begin(), in_file.end());
  }
  return found;
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const ulm::Setting& s : ulm::kSettings) names.insert(lower(s.name));
  return names;
}

TEST(SettingsTable, EntriesAreCompleteAndUnique) {
  std::set<std::string> seen;
  for (const ulm::Setting& s : ulm::kSettings) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(seen.insert(lower(s.name)).second) << "listed twice";
    EXPECT_NE(std::string(s.when_absent), "");
    EXPECT_NE(std::string(s.read_by), "");
    EXPECT_NE(std::string(s.meaning), "");
  }
}

// Every name the code reads is in the table. The scan must also see the
// names read in each of the ways it knows, or it would pass by seeing none.
TEST(SettingsTable, EveryNameTheCodeReadsIsInTheTable) {
  const std::vector<Found> found = names_in_sources();
  const std::set<std::string> table = table_names();
  std::set<std::string> seen;
  std::set<std::string> reported;
  for (const Found& f : found) {
    seen.insert(lower(f.name));
    if (!reported.insert(f.where + " " + f.name).second) continue;  // two patterns, one read
    EXPECT_TRUE(table.count(lower(f.name)) == 1)
        << f.where << " reads the setting \"" << f.name
        << "\", which baseutil/settings/setting_table.h does not list";
  }
  for (const char* expected :
       {"gsv_cliserver", "log_type", "log_name", "gsv_num16", "gsv_execute_path", "proc_rerun",
        "gsv_procserver", "gsv_bind_address", "WriteJournal", "ODBC_<n>", "<nn>_Daemon_Name",
        "NumDaemonConfig", "prt_comverse", "savedata"}) {
    EXPECT_EQ(seen.count(lower(expected)), 1u) << "the scan did not find " << expected;
  }
}

TEST(SettingsTable, EveryEntryIsInTheManualPage) {
  const fs::path page = source_dir() / "man" / "gatesrv.conf.5.scd";
  std::string text = read_text(page);
  ASSERT_FALSE(text.empty()) << page;
  // scdoc escapes: "\_" is an underscore.
  text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
  for (const ulm::Setting& s : ulm::kSettings) {
    // Each setting is a term of its own: a line that starts with *name*,
    // placeholders as in the table.
    EXPECT_NE(("\n" + text).find("\n*" + std::string(s.name) + "*"), std::string::npos)
        << s.name << " is not described in " << page;
  }
}

TEST(SettingsTable, EveryEntryIsInTheExampleConfiguration) {
  const fs::path example = source_dir() / "debian" / "examples" / "ulm_key_ravena.conf";
  const std::string text = read_text(example);
  ASSERT_FALSE(text.empty()) << example;
  for (const ulm::Setting& s : ulm::kSettings) {
    // A commented setting line: "#name=value".
    const std::regex line("(^|\\n)#" + name_pattern(s.name) + "=");
    EXPECT_TRUE(std::regex_search(text, line)) << s.name << " is not listed in " << example;
  }
}

}  // namespace
