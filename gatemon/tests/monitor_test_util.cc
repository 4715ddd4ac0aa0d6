// Shared pieces of the monitor's process tests.
#include "monitor_test_util.h"

#include "testsupport/temp_dir.h"

namespace gatemon_test {

std::string standin_path() { return GATEMON_STANDIN_PATH; }

std::vector<std::string> lines_starting(const std::string& path, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : testsupport::read_lines(path)) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::unique_ptr<testsupport::ChildProcess> start_gatemon(const testsupport::ConfigEnv& env,
                                                         const std::vector<std::string>& args,
                                                         std::vector<std::string> extra_env) {
  std::vector<std::string> argv{testsupport::program_path("gatemon")};
  argv.insert(argv.end(), args.begin(), args.end());
  extra_env.push_back("ULM_REGISTRY_FILE=" + env.config_path());
  extra_env.push_back("ULM_SHUTDOWN_COMMAND=/bin/false");
  return std::make_unique<testsupport::ChildProcess>(argv, extra_env);
}

}  // namespace gatemon_test
