// Shared pieces of the monitor's process tests.
#include "monitor_test_util.h"

#include "testsupport/loopback.h"
#include "testsupport/temp_dir.h"

namespace gatemon_test {

std::string standin_path() { return GATEMON_STANDIN_PATH; }

std::vector<std::string> lines_starting(const std::string& path, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : testsupport::read_lines(path)) {
    // rfind from position 0 can match only at the very start, so this is a prefix test; an empty
    // prefix keeps every line.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

void use_real_bridge(testsupport::ConfigEnv& env, int control_port, const std::string& savedata,
                     const std::string& proc_rerun) {
  env.set("gsv_execute_path", testsupport::program_path("gatesrv"));
  env.set("proc_rerun", proc_rerun);
  env.set("gsv_cliserver", std::to_string(testsupport::free_port()));
  env.set("gsv_procserver", std::to_string(control_port));
  env.set("WriteCashe", "0");
  env.set("reload_queue", "0");
  env.set("flush_queue", "0");
  env.set("StoreBadData", "1");
  env.set("savedata", savedata);
  env.set("numODBCdtsrc", "0");
}

std::unique_ptr<testsupport::ChildProcess> start_gatemon(const testsupport::ConfigEnv& env,
                                                         const std::vector<std::string>& args,
                                                         std::vector<std::string> extra_env) {
  std::vector<std::string> argv{testsupport::program_path("gatemon")};
  argv.insert(argv.end(), args.begin(), args.end());
  extra_env.push_back("ULM_REGISTRY_FILE=" + env.config_path());
  // /bin/false does nothing but fail, so a shutdown command run during a test leaves the machine
  // up.
  extra_env.push_back("ULM_SHUTDOWN_COMMAND=/bin/false");
  return std::make_unique<testsupport::ChildProcess>(argv, extra_env);
}

}  // namespace gatemon_test
