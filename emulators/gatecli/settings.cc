// Loading and saving "sqlcmd.txt".
#include "settings.h"

#include <cstdio>

#include "line_input.h"

namespace gatecli {

// Stores the settings as bare lines identified only by position, so loading and saving must keep
// the same field order, and an empty setting still takes up a line.
void load_settings(const std::string& path, Settings* settings,
                   std::vector<int>* too_long_lines) {
  *settings = Settings();
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return;
  std::string* fields[] = {&settings->host, &settings->port, &settings->query,
                           &settings->insert};
  for (int i = 0; i < 4; ++i) {
    LineStatus status = read_line(file, kSettingMaxChars, fields[i]);
    if (status == LineStatus::kEnd) break;
    if (status == LineStatus::kTooLong) too_long_lines->push_back(i + 1);
  }
  std::fclose(file);
}

bool save_settings(const std::string& path, const Settings& settings) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  for (const std::string* field : {&settings.host, &settings.port, &settings.query,
                                   &settings.insert}) {
    std::fwrite(field->data(), 1, field->size(), file);
    std::fputc('\n', file);
  }
  bool ok = std::ferror(file) == 0;
  // Closing flushes buffered text, so a write error may first show here.
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

}  // namespace gatecli
