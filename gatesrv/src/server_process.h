// The bridge server process: start-up, the three workers, the termination
// loop of the main thread and the orderly shutdown.
//
// Thread-safety: run_server is called once, by the main thread.
#pragma once

namespace gatesrv {

// Runs the server until every worker has ended; never returns (the process
// ends with exit code 0).
[[noreturn]] void run_server();

}  // namespace gatesrv
