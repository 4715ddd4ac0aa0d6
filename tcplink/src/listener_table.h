// The listener slot table shared by ServerInit (which clears it) and the
// multi-session listener (which fills and frees its slots).
#pragma once

namespace tcplink {

// Frees every slot. Safe from any thread.
void clear_listener_table();

}  // namespace tcplink
