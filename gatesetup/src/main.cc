// gatesetup: writes the system's configuration and installs the gatemon
// service ("-e" in English), removes the service ("-d") or shuts the
// machine down ("-s"). "--answers FILE" runs the same dialogue with its
// answers read from FILE instead of the terminal, for scripted installs.
//
// Exit codes: 0 done; 1 the configuration was not (completely) written, or
// "-d" could not remove the service; 2 invalid arguments or an answers file
// that cannot be opened (nothing written); 3 the configuration was written
// but the service could not be set up.
//
// The build fixes the install layout (CMake options ULM_LOG_FILE and
// ULM_SERVICE_USER): a build with a service user is the Debian package's,
// whose gatemon unit belongs to the package and is never written or removed
// here.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "baseutil.h"
#include "dialogue.h"
#include "install_layout.h"
#include "service_install.h"
#include "ulm_version.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitNotWritten = 1;
constexpr int kExitUsage = 2;
constexpr int kExitServiceNotSetUp = 3;

// Makes the answers file standard input, so that every question of the
// dialogue (the masked definitions too) reads its next line from it.
bool answer_from(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("Error: cannot open the answers file %s: %s\n", path, std::strerror(errno));
    return false;
  }
  const bool ok = ::dup2(fd, STDIN_FILENO) == STDIN_FILENO;
  if (!ok) std::printf("Error: cannot read the answers file %s: %s\n", path, std::strerror(errno));
  ::close(fd);
  return ok;
}

// "--answers FILE", alone or with "-e" before or after it. Sets the file and
// the language; false when the arguments are anything else.
bool answers_arguments(int argc, char** argv, const char** file,
                       gatesetup::Language* language) {
  if (argc == 3 && std::strcmp(argv[1], "--answers") == 0) {
    *file = argv[2];
    return true;
  }
  if (argc == 4 && std::strcmp(argv[1], "-e") == 0 && std::strcmp(argv[2], "--answers") == 0) {
    *file = argv[3];
    *language = gatesetup::Language::kEnglish;
    return true;
  }
  if (argc == 4 && std::strcmp(argv[1], "--answers") == 0 && std::strcmp(argv[3], "-e") == 0) {
    *file = argv[2];
    *language = gatesetup::Language::kEnglish;
    return true;
  }
  return false;
}

bool names_answers_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--answers") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const gatesetup::InstallLayout layout{ULM_LOG_FILE, ULM_SERVICE_USER};
  std::printf("* Velmora Server version : %s\n", ulm::kVersionText);
  std::fflush(stdout);
  gatesetup::Language language = gatesetup::Language::kJapanese;
  const char* answers = nullptr;
  if (answers_arguments(argc, argv, &answers, &language)) {
    if (!answer_from(answers)) return kExitUsage;
  } else if (names_answers_option(argc, argv)) {
    std::fputs("? invalid argument \n", stdout);
    return kExitUsage;
  } else if (argc == 2) {
    if (std::strcmp(argv[1], "-d") == 0) {
      if (layout.packaged()) {
        std::fputs("The gatemon unit belongs to the package: stop it with systemctl disable "
                   "--now gatemon, remove it with apt remove gatesrv\n",
                   stdout);
        return kExitDone;
      }
      return gatesetup::remove_service() ? kExitDone : kExitNotWritten;
    }
    if (std::strcmp(argv[1], "-s") == 0) {
      sub_reboot_system_ex();
      return kExitDone;
    }
    if (std::strcmp(argv[1], "-e") != 0) {
      std::fputs("? invalid argument \n", stdout);
      return kExitUsage;
    }
    language = gatesetup::Language::kEnglish;
  }
  const gatesetup::SetupOutcome outcome = gatesetup::run_dialogue(language, layout);
  std::fflush(stdout);
  switch (outcome) {
    case gatesetup::SetupOutcome::kDone: return kExitDone;
    case gatesetup::SetupOutcome::kNotWritten: return kExitNotWritten;
    case gatesetup::SetupOutcome::kServiceNotSetUp: return kExitServiceNotSetUp;
  }
  return kExitNotWritten;
}
