// Child supervision: the thread that starts the bridge server, waits for it
// to end and starts it again while proc_rerun is 1, and the pause and resume
// of that thread.
//
// Thread-safety: start_supervision is called once, by the thread that runs
// the service main function or the console loop; pause_supervision and
// resume_supervision by the control path only.
#pragma once

namespace gatemon {

// Clears the abort flag, logs the version banner, starts supervision thread
// 0 and sets the running flag. Returns false when the thread could not be
// started (errno tells why).
bool start_supervision();

// Logs "Gatemon pause", sets the paused flag and holds every supervision
// thread at its next wait. A child that is running keeps running.
void pause_supervision();

// Logs "Gatemon resume", clears the paused flag and lets the supervision
// threads go on.
void resume_supervision();

}  // namespace gatemon
