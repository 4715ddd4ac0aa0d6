// The outcome of running one request text on a data-source connection, as
// the direct path, the write cache's flush loop and the write ledger report
// it. Whether a failed text is worth running again decides between a retry
// and the StoreBadData rule.
//
// Thread-safety: a type only.
#pragma once

namespace gatesrv {

enum class ExecuteResult {
  kExecuted,         // the statement ran (and committed), whatever rows were sent
  kFailed,           // it cannot run and running it again cannot help: a broken
                     // text, a bad group, a statement the database refused
  kFailedTransient,  // it did not run for a cause that may pass (no connection
                     // within the wait, connection lost, a lock or time-out,
                     // a commit whose outcome is unknown): a later run may succeed
};

}  // namespace gatesrv
