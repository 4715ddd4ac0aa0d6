// Stopping and starting again a PostgreSQL cluster made by start_pg_cluster
// (testsupport/pg_cluster.h), on the same port and with the same options, so
// that tests can take the database away under a running program.
//
// Use it only on a cluster of the test's own: stopping the shared fixture
// cluster would break every other test running at that moment.
//
// Not thread-safe; call from one thread.
#pragma once

#include "testsupport/pg_cluster.h"

namespace testsupport {

// Stops the server (`pg_ctl stop`, mode "fast" or "immediate") and waits
// until it is down. True when the server is down afterwards.
bool stop_pg_server(const PgClusterInfo& info, const char* mode = "fast");

// Starts the stopped server again on info.port with the options of
// start_pg_cluster and waits until it accepts connections.
bool start_pg_server(const PgClusterInfo& info);

}  // namespace testsupport
