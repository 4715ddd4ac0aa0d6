// Per-test configuration and log files.
#include "testsupport/config_env.h"

#include <stdlib.h>

#include <sstream>

namespace testsupport {

// Gives one test its own configuration file, log path and runtime folder, all inside one temporary
// folder, and publishes them through two environment variables. The file starts with the log
// settings; later edits rewrite it through a ".new" file and a rename, so a reader finds a whole
// file. The log readers open the log afresh on each call. The destructor unsets both variables
// before the folder goes.
ConfigEnv::ConfigEnv() {
  config_path_ = dir_.file("ulm_key_ravena.conf");
  log_path_ = dir_.file("kwl.log");
  write_file(config_path_, "log_type=2\nlog_name=" + log_path_ + "\n");
  ::setenv("ULM_REGISTRY_FILE", config_path_.c_str(), 1);
  // A bridge server without a savedata folder keeps its instance lock in the
  // runtime folder: the test's own, never the machine's /run/gatesrv.
  ::setenv("ULM_RUNTIME_DIR", runtime_dir().c_str(), 1);
}

ConfigEnv::~ConfigEnv() {
  ::unsetenv("ULM_REGISTRY_FILE");
  ::unsetenv("ULM_RUNTIME_DIR");
}

std::string ConfigEnv::runtime_dir() const { return dir_.file("run"); }

void ConfigEnv::set(const std::string& name, const std::string& value) {
  // Dropping the old line first keeps one line per name; the file must be read after this, or the
  // old line would come back.
  remove(name);
  std::string text = read_file(config_path_);
  text += name + "=" + value + "\n";
  write_file(config_path_ + ".new", text);
  ::rename((config_path_ + ".new").c_str(), config_path_.c_str());
}

void ConfigEnv::remove(const std::string& name) {
  std::istringstream in(read_file(config_path_));
  std::string line, kept;
  while (std::getline(in, line)) {
    // Matches only at the start of the line and with the "=", so removing "log" leaves
    // "log_type=2" alone.
    if (line.rfind(name + "=", 0) == 0) continue;
    kept += line + "\n";
  }
  write_file(config_path_ + ".new", kept);
  ::rename((config_path_ + ".new").c_str(), config_path_.c_str());
}

std::vector<std::string> ConfigEnv::log_lines() const { return read_lines(log_path_); }

std::vector<std::string> ConfigEnv::log_lines_with(const std::string& needle) const {
  std::vector<std::string> found;
  for (const std::string& line : log_lines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string ConfigEnv::log_text() const { return read_file(log_path_); }

}  // namespace testsupport
