// gatesetup: writes the system's configuration and installs the gatemon
// service ("-e" in English), removes the service ("-d") or shuts the
// machine down ("-s"). The exit code is always 0.
//
// The build fixes the install layout (CMake options ULM_LOG_FILE and
// ULM_SERVICE_USER): a build with a service user is the Debian package's,
// whose gatemon unit belongs to the package and is never written or removed
// here.
#include <cstdio>
#include <cstring>

#include "baseutil.h"
#include "dialogue.h"
#include "install_layout.h"
#include "service_install.h"

int main(int argc, char** argv) {
  const gatesetup::InstallLayout layout{ULM_LOG_FILE, ULM_SERVICE_USER};
  std::printf("* Velmora Server version : %s\n", "2001_4_13_A");
  std::fflush(stdout);
  gatesetup::Language language = gatesetup::Language::kJapanese;
  if (argc == 2) {
    if (std::strcmp(argv[1], "-d") == 0) {
      if (layout.packaged()) {
        std::fputs("The gatemon unit belongs to the package: stop it with systemctl disable "
                   "--now gatemon, remove it with apt remove gatesrv\n",
                   stdout);
      } else {
        gatesetup::remove_service();
      }
      return 0;
    }
    if (std::strcmp(argv[1], "-s") == 0) {
      sub_reboot_system_ex();
      return 0;
    }
    if (std::strcmp(argv[1], "-e") != 0) {
      std::fputs("? invalid argument \n", stdout);
      return 0;
    }
    language = gatesetup::Language::kEnglish;
  }
  gatesetup::run_dialogue(language, layout);
  std::fflush(stdout);
  return 0;
}
