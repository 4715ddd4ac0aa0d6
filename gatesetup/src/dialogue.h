// The setup dialogue: installation directory, the whole configuration, then
// the service.
//
// Thread-safety: one call per process.
#pragma once

#include "messages.h"

namespace gatesetup {

// Runs the dialogue on standard input and output. Every outcome is printed;
// nothing is returned.
void run_dialogue(Language language);

}  // namespace gatesetup
