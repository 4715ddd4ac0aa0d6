// Kept session threads. A client session runs on a thread that served an
// earlier session and waits for the next one, instead of on a thread created
// for it and destroyed after it: creating and ending a thread (and returning
// its stack) costs more than a short request.
//
// Each session starts from its own entry of the session table, with nothing
// carried over from the previous session on the same thread: the session
// function keeps its state in locals only.
//
// Thread-safety: start_pooled_session may be called from any thread. The
// pool is never destroyed: its threads wait for work until the process ends.
#pragma once

namespace gatesrv {

// Runs `session(index)` on an idle kept thread, or on a new kept thread when
// none is idle. Returns false when no thread is idle and none can be created;
// `session` is then not run.
bool start_pooled_session(void (*session)(int index), int index);

}  // namespace gatesrv
