// gatesetup: writes the system's configuration and installs the gatemon
// service ("-e" in English), removes the service ("-d") or shuts the
// machine down ("-s"). The exit code is always 0.
#include <cstdio>
#include <cstring>

#include "baseutil.h"
#include "dialogue.h"
#include "service_install.h"

int main(int argc, char** argv) {
  std::printf("* Velmora Server version : %s\n", "2001_4_13_A");
  std::fflush(stdout);
  gatesetup::Language language = gatesetup::Language::kJapanese;
  if (argc == 2) {
    if (std::strcmp(argv[1], "-d") == 0) {
      gatesetup::remove_service();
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
  gatesetup::run_dialogue(language);
  std::fflush(stdout);
  return 0;
}
