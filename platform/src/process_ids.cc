// Process and kernel thread ids.
#include "platform/process_ids.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int current_process_id() { return static_cast<int>(::getpid()); }

// Not cached: a forked child must print its own id.
int current_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace platform
