// Process and kernel thread ids, as printed in log lines.
#pragma once

namespace platform {

int current_process_id();
int current_thread_id();

}  // namespace platform
