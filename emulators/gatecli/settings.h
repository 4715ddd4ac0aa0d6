// The four settings of the client load emulator (host, port, query text,
// insert text) and the file "sqlcmd.txt" that keeps them between runs.
#pragma once

#include <string>
#include <vector>

namespace gatecli {

// Longest setting, typed or read from the file, in characters. A request text
// of this length plus its terminator fills the 1024-byte request buffer.
inline constexpr std::size_t kSettingMaxChars = 1023;

inline constexpr char kSettingsFileName[] = "sqlcmd.txt";

struct Settings {
  std::string host;
  std::string port;
  std::string query;
  std::string insert;
};

// Reads the first four lines of the file at path into *settings, in the order
// host, port, query, insert. Settings whose line is missing stay empty; so
// does the whole set when the file cannot be opened. A line longer than
// kSettingMaxChars leaves its setting empty and its 1-based number is added
// to *too_long_lines.
void load_settings(const std::string& path, Settings* settings,
                   std::vector<int>* too_long_lines);

// Rewrites the file at path with the four settings, each followed by a line
// feed. Returns false when the file cannot be written.
bool save_settings(const std::string& path, const Settings& settings);

}  // namespace gatecli
