// Installing and removing the gatemon service as the systemd unit file
// gatemon.service in the unit folder (ULM_SERVICE_DIR, else
// /etc/systemd/system), with the service manager command for the rest.
//
// Thread-safety: one call per process at a time.
#pragma once

#include <string>

#include "messages.h"

namespace gatesetup {

// False for a path that systemd refuses as a program path: control
// characters, quotes or backslashes.
bool usable_in_unit(const std::string& path);

// Text of the unit file for a monitor at `monitor_path`; `registry_file`,
// when not empty, is passed to the service as ULM_REGISTRY_FILE. Returns
// false when a path is not usable_in_unit.
bool unit_file_text(const std::string& monitor_path, const std::string& registry_file,
                    std::string* text);

// Creates the unit file for the monitor in `install_dir` and reloads the
// service manager; prints the path and the outcome. An existing unit is
// left alone and reported as an error. Returns whether the unit was created.
bool install_service(Language language, const std::string& install_dir);

// Stops the service when it is not stopped, then removes its unit file and
// reloads the service manager. Prints the outcome (in Japanese) and returns
// whether the unit is gone.
bool remove_service();

}  // namespace gatesetup
