// The setup dialogue: installation directory, the whole configuration, then
// the service (on a packaged install: the configuration handed to the
// service user, and the packaged unit left alone).
//
// Thread-safety: one call per process.
#pragma once

#include "install_layout.h"
#include "messages.h"

namespace gatesetup {

// Runs the dialogue on standard input and output. Every outcome is printed;
// nothing is returned.
void run_dialogue(Language language, const InstallLayout& layout);

}  // namespace gatesetup
