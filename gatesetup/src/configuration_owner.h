// Handing the configuration to the packaged service's user.
//
// Thread-safety: one call per process at a time.
#pragma once

#include <string>

namespace gatesetup {

// Gives the configuration file in effect and its sidecar lock file to `user`
// (that user's uid and primary group, mode 0600), so that the service can
// read and rewrite the file and nobody else but root can read it. A file that
// does not exist is skipped. Prints why and returns false when the user is
// unknown or a file cannot be changed.
bool give_configuration_to(const std::string& user);

}  // namespace gatesetup
