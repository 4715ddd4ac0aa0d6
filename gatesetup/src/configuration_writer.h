// write_configuration: writes every configuration value of the system, in a
// fixed order, with the defaults for this platform and the operator's answers
// for the data-source definitions and the bad-data directory.
//
// Thread-safety: one call per process at a time (it reads standard input).
#pragma once

#include <string>

#include "install_layout.h"
#include "messages.h"

namespace gatesetup {

// The longest value a configuration value buffer holds.
inline constexpr std::size_t kMaxValueLength = 127;
// The most data-source definitions a configuration may name: the bridge's
// connection table has 1024 entries and every definition opens at least one.
inline constexpr long kMaxDefinitions = 1024;

// Writes the values in order (the layout's log file as log_name), asking for
// the count of definitions, each definition (masked) and the bad-data
// directory on the way. A packaged layout runs as a service that the package
// restarts on every upgrade, so its defaults keep acknowledged WRITEs across
// restarts (reload_queue=1, WriteJournal=1) and its client port starts on
// loopback only (gsv_bind_address=127.0.0.1) until the operator opens it.
// Returns false after printing why when a write fails or an answer is refused
// or missing; the values written before stay written.
bool write_configuration(Language language, const std::string& install_dir,
                         const InstallLayout& layout);

// Program paths built from the installation directory.
std::string server_program_path(const std::string& install_dir);
std::string monitor_program_path(const std::string& install_dir);

}  // namespace gatesetup
