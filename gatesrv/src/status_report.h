// The reply text of the control port's STATUS request.
//
// Thread-safety: may be called from any thread at any time; each figure is
// read once, so figures of one reply may be a moment apart.
#pragma once

#include <string>

namespace gatesrv {

// One "name value" line per figure (per-group figures and histogram buckets
// as "name:label value"), every line ending with "\n". The names are in
// framing/status_names.h and documented in the README.
std::string status_text();

}  // namespace gatesrv
