// Shared pieces of the monitor's process tests: the stand-in child, its log,
// and a gatemon process started with a private configuration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/config_env.h"

namespace gatemon_test {

// Path of the stand-in bridge server built beside the tests.
std::string standin_path();

// Lines of a file that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& path, const std::string& prefix);

// Configures the real bridge server for `env`: gsv_execute_path gatesrv, no
// data source, write cache off, a free client port, `control_port`, the
// savedata folder and proc_rerun.
void use_real_bridge(testsupport::ConfigEnv& env, int control_port, const std::string& savedata,
                     const std::string& proc_rerun);

// Starts gatemon with `args`, the test's configuration file and `extra_env`.
// ULM_SHUTDOWN_COMMAND always points at /bin/false.
std::unique_ptr<testsupport::ChildProcess> start_gatemon(const testsupport::ConfigEnv& env,
                                                         const std::vector<std::string>& args,
                                                         std::vector<std::string> extra_env = {});

}  // namespace gatemon_test
