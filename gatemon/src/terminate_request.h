// Terminate request client: asks the running bridge server, through its
// control port on this machine, to wind down.
//
// Thread-safety: any thread; no shared state. Blocks the caller for the whole
// exchange (up to about 15 s when nothing listens, about 25 s when the server
// never answers).
#pragma once

namespace gatemon {

// Connects to localhost at the port gsv_procserver (five attempts, 3 s apart),
// sends the frame "00009QUIT_PROC" (up to five times, waiting 5 s for a reply
// after each) and reads the reply frame. Returns 0 when a reply arrived
// (whatever it says) or after five unanswered requests; -1 when the port is
// not configured, no connection could be made, or a send or receive failed.
// The connection is always closed before returning.
int send_terminate_request();

// How one terminate exchange ended.
enum class TerminateReply {
  kAnswered,    // a reply frame was read
  kUnanswered,  // five requests went without a reply
  kFailed,      // not configured, no connection, or a send or receive failed
};

// The exchange of send_terminate_request, with its three ends told apart.
TerminateReply terminate_exchange();

}  // namespace gatemon
