// A private configuration file and log file for one test, selected through
// ULM_REGISTRY_FILE, and a private runtime folder (ULM_RUNTIME_DIR, not
// created: the bridge server creates it when it needs it). The log starts
// at level 2 (every line).
#pragma once

#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace testsupport {

class ConfigEnv {
 public:
  ConfigEnv();
  ~ConfigEnv();

  TempDir& dir() { return dir_; }
  const std::string& config_path() const { return config_path_; }
  const std::string& log_path() const { return log_path_; }
  // The runtime folder ULM_RUNTIME_DIR names.
  std::string runtime_dir() const;

  // Sets one value (replacing an earlier line of the same name).
  void set(const std::string& name, const std::string& value);
  // Removes the value's line.
  void remove(const std::string& name);
  // Lines of the log written so far.
  std::vector<std::string> log_lines() const;
  // Log lines containing `needle`.
  std::vector<std::string> log_lines_with(const std::string& needle) const;
  // Whole log text.
  std::string log_text() const;

 private:
  TempDir dir_;
  std::string config_path_;
  std::string log_path_;
};

}  // namespace testsupport
