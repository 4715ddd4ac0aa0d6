// Taking the bridge server's instance lock at start-up.
#include "instance_guard.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "gatesrv_log.h"
#include "instance_lock/instance_lock.h"

namespace gatesrv {

void hold_instance_lock() {
  // Lives until the process ends: the kernel gives the lock back at exit,
  // on every path (normal end, signal, kill -9).
  static instance_lock::InstanceLock lock;
  const instance_lock::Location where = instance_lock::configured_location();
  pid_t holder = 0;
  std::string error;
  switch (lock.take(where, &holder, &error)) {
    case instance_lock::InstanceLock::Result::kTaken:
      return;
    case instance_lock::InstanceLock::Result::kHeld:
      GS_LOG(GS_ERROR, "another gatesrv (pid %d) holds %s\n", static_cast<int>(holder),
             where.in_savedata ? where.folder.c_str() : where.path().c_str());
      break;
    case instance_lock::InstanceLock::Result::kFailed:
      GS_LOG(GS_ERROR, "Velmora server not started: instance lock %s unusable: %s\n",
             where.path().c_str(), error.c_str());
      break;
  }
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace gatesrv
