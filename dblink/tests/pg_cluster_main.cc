// ulm_pgcluster: set-up and clean-up program of the CTest fixture "postgres".
//   ulm_pgcluster start <state file>  starts a throwaway cluster on loopback
//                                     and writes its details into the file
//                                     (or a "missing" state when PostgreSQL
//                                     is not installed: the tests then skip);
//   ulm_pgcluster stop <state file>   waits until no test uses that cluster,
//                                     stops it, removes its folder and the
//                                     state file.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "testsupport/pg_cluster.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::fprintf(stderr, "usage: ulm_pgcluster start|stop <state file>\n");
    return 2;
  }
  const std::string state = argv[2];
  testsupport::PgClusterInfo info;
  if (std::strcmp(argv[1], "stop") == 0) {
    testsupport::stop_shared_pg_cluster(state);
    std::error_code ignored;
    std::filesystem::remove(state, ignored);
    return 0;
  }
  // A cluster of an earlier, interrupted run is stopped first.
  if (testsupport::load_pg_state(state, &info)) testsupport::stop_pg_cluster(info);
  if (testsupport::postgres_bin_dir().empty()) {
    const char* reason = "no initdb/pg_ctl under /usr/lib/postgresql/*/bin";
    testsupport::save_pg_missing(state, reason);
    std::printf("PostgreSQL not installed (%s); PostgreSQL tests will be skipped\n", reason);
    return 0;
  }
  std::string error;
  if (!testsupport::start_pg_cluster(&info, &error)) {
    std::error_code ignored;
    std::filesystem::remove(state, ignored);
    std::fprintf(stderr, "cannot start the test cluster: %s\n", error.c_str());
    return 1;
  }
  if (!testsupport::save_pg_state(state, info)) {
    testsupport::stop_pg_cluster(info);
    std::fprintf(stderr, "cannot write %s\n", state.c_str());
    return 1;
  }
  std::printf("test cluster on 127.0.0.1:%d, database %s, folder %s\n", info.port,
              info.database.c_str(), info.root.c_str());
  return 0;
}
