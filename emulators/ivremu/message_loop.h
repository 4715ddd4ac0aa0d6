// The emulator's conversation with its one peer: a record response for every
// message, a keep-alive after every quiet spell.
#pragma once

namespace ivremu {

// Seconds of silence after which a keep-alive is sent.
inline constexpr int kQuietSeconds = 15;
// Seconds within which the rest of a message must follow its first byte.
inline constexpr int kMessageRestSeconds = 10;

// Serves the connected socket until the peer closes it, a wait fails, or a
// message cannot be read. Does not close the socket.
void run_message_loop(int sock);

}  // namespace ivremu
