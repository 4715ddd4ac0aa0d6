// Keeps a second bridge server off the files of a running one: before the
// server opens anything in its savedata folder it takes the instance lock of
// its configuration (instance_lock/instance_lock.h) and keeps it until the
// process ends.
//
// Thread-safety: called once, by the main thread during start-up.
#pragma once

namespace gatesrv {

// Takes the instance lock, or ends the process with exit code 1: after the
// error line "another gatesrv (pid N) holds <folder>" when another bridge
// server holds it (the savedata folder, or the runtime folder's lock file
// when there is no savedata folder), or after a line naming the lock file
// and the reason when it cannot be taken at all. No other file is touched on
// either path.
void hold_instance_lock();

}  // namespace gatesrv
