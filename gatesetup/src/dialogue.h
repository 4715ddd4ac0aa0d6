// The setup dialogue: installation directory, the whole configuration, then
// the service (on a packaged install: the configuration handed to the
// service user, and the packaged unit left alone).
//
// Thread-safety: one call per process.
#pragma once

#include "install_layout.h"
#include "messages.h"

namespace gatesetup {

enum class SetupOutcome {
  kDone,             // configuration written and the service set up
  kNotWritten,       // an answer was refused or missing, or a value could not be written
  kServiceNotSetUp,  // configuration written; the unit (or, packaged, the file's owner) not
};

// Runs the dialogue on standard input and output. Every outcome is printed
// and returned.
SetupOutcome run_dialogue(Language language, const InstallLayout& layout);

}  // namespace gatesetup
