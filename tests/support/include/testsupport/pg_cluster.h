// Throwaway PostgreSQL clusters on the loopback address for tests that need a
// client-server database behind the PostgreSQL ODBC driver.
//
// A cluster lives in a fresh folder under the temporary directory (data
// folder, Unix socket, server log). initdb and pg_ctl run as the `postgres`
// user (through runuser when the test runs as root). The server listens on
// 127.0.0.1 only, on a port that was free a moment before; its Unix socket
// sits in the cluster's own folder (mode 0700). A login role with a random
// password owns one database; host logins on 127.0.0.1 need the password
// (scram-sha-256). stop_pg_cluster stops the server with `pg_ctl stop -m fast`
// and removes the folder.
//
// Sharing one cluster: starting a cluster takes seconds, so every test case
// of the build shares one, through the CTest fixture "postgres":
//   - the fixture's setup test runs `ulm_pgcluster start <state file>`, which
//     starts a cluster and writes its details into the state file (0600);
//     its cleanup test runs `ulm_pgcluster stop <state file>`;
//   - a test case that needs the database declares
//     `PROPERTIES FIXTURES_REQUIRED postgres` in ulm_add_gtest and calls
//     shared_pg_cluster(), which reads the state file.
// The state file is $ULM_PG_STATE when set, else
// <ULM_BIN_DIR>/../pg-fixture/cluster.state (the build's fixture). A test
// binary run by hand without the fixture gets a cluster of its own, started
// on first use and stopped when the process exits.
//
// When no PostgreSQL server programs are installed the fixture writes a
// "missing" state and tests skip with that reason (ULM_REQUIRE_POSTGRES).
//
// Not thread-safe; call from the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

struct PgClusterInfo {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string database;
  std::string user;      // login role owning `database`
  std::string password;  // that role's password (random per cluster)
  std::string root;      // folder holding data/, the socket and server.log
  std::string bin_dir;   // PostgreSQL server programs used
};

// Folder of initdb and pg_ctl: $ULM_PG_BINDIR, else the newest
// /usr/lib/postgresql/<version>/bin that has both; "" when none.
std::string postgres_bin_dir();

// Starts a new cluster. On failure returns false, removes what it made and
// sets *error.
bool start_pg_cluster(PgClusterInfo* info, std::string* error);

// Stops the server (fast shutdown) and removes the cluster folder.
void stop_pg_cluster(const PgClusterInfo& info);

// State file of a shared cluster: "name=value" lines, written with mode 0600.
bool save_pg_state(const std::string& path, const PgClusterInfo& info);
bool load_pg_state(const std::string& path, PgClusterInfo* info);
// A state file that tells the tests to skip, with the reason.
bool save_pg_missing(const std::string& path, const std::string& reason);

// Path of the shared state file (see above).
std::string pg_state_path();

// The fixture's clean-up: takes the state file out of use, waits (at most
// four minutes) until no test process holds the cluster, stops it and
// removes the state file. Tests that read the state file hold a shared lock
// on it until they exit, so the clean-up never stops a cluster in use.
void stop_shared_pg_cluster(const std::string& path);

enum class PgStatus { kReady, kMissing, kFailed };

// The cluster for this test process (see above). kReady: *info filled.
// kMissing: PostgreSQL is not installed, *why says so. kFailed: *why says
// what went wrong.
PgStatus shared_pg_cluster(PgClusterInfo* info, std::string* why);

}  // namespace testsupport

// In a TEST body: fills `info` (a PgClusterInfo) with the shared cluster,
// skips the test when PostgreSQL is not installed, fails it when the cluster
// cannot be reached.
#define ULM_REQUIRE_POSTGRES(info)                                                      \
  do {                                                                                  \
    std::string ulm_pg_why_;                                                            \
    switch (::testsupport::shared_pg_cluster(&(info), &ulm_pg_why_)) {                  \
      case ::testsupport::PgStatus::kReady:                                             \
        break;                                                                          \
      case ::testsupport::PgStatus::kMissing:                                           \
        GTEST_SKIP() << "PostgreSQL server programs are not installed: " << ulm_pg_why_; \
      case ::testsupport::PgStatus::kFailed:                                            \
        FAIL() << "PostgreSQL test cluster unavailable: " << ulm_pg_why_;                \
    }                                                                                   \
  } while (0)
