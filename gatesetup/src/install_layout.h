// The layout of this install, fixed when it was built: a source install
// (cmake --install, gatesetup writes the gatemon unit) or the Debian package
// (gatemon runs from the package's own unit as a system user).
//
// Thread-safety: a plain value.
#pragma once

#include <string>

namespace gatesetup {

struct InstallLayout {
  // Written as log_name.
  std::string log_file;
  // System user of the packaged service; empty on a source install. When set,
  // the dialogue gives the configuration file to this user and leaves the
  // packaged unit alone instead of writing a unit of its own.
  std::string service_user;

  bool packaged() const { return !service_user.empty(); }
};

}  // namespace gatesetup
