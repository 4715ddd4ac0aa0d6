// Stop and start of a test's own PostgreSQL cluster on its port.
#include "testsupport/pg_restart.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/child_process.h"

namespace testsupport {
namespace {

// Runs a pg_ctl command as the postgres user (through runuser when root),
// from the cluster's folder. True when it exits with code 0 in time.
bool run_pg_ctl(const PgClusterInfo& info, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) argv = {"/usr/sbin/runuser", "-u", "postgres", "--"};
  argv.insert(argv.end(), {"/usr/bin/env", "-C", info.root, info.bin_dir + "/pg_ctl", "-D",
                           info.root + "/data"});
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv);
  int code = -1;
  return child.wait_exit(std::chrono::seconds(120), &code) && code == 0;
}

}  // namespace

bool stop_pg_server(const PgClusterInfo& info, const char* mode) {
  return run_pg_ctl(info, {"-m", mode, "-w", "-t", "90", "stop"});
}

bool start_pg_server(const PgClusterInfo& info) {
  // The same options as the first start, so the port and socket stay.
  const std::string options = "-c listen_addresses=127.0.0.1 -c port=" +
                              std::to_string(info.port) +
                              " -c unix_socket_directories=" + info.root +
                              " -c fsync=off -c max_connections=200";
  return run_pg_ctl(info, {"-l", info.root + "/server.log", "-w", "-t", "90", "-o", options,
                           "start"});
}

}  // namespace testsupport
