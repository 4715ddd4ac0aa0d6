// The setup dialogue in the operator's language.
#include "dialogue.h"

#include <cstdio>
#include <string>

#include "configuration_owner.h"
#include "configuration_writer.h"
#include "console_input.h"
#include "service_install.h"

namespace gatesetup {
namespace {

constexpr std::size_t kDirectoryBuffer = 1024;
// gsv_execute_path is the directory followed by "/gatesrv" and must fit a
// value buffer.
constexpr std::size_t kMaxDirectoryLength = kMaxValueLength - 8;

// Reads and checks the installation directory. Prints why and returns false
// when it is missing, not absolute, not usable as a program path of the
// service, or too long for the values built from it.
bool read_install_dir(std::string* dir) {
  switch (read_line(dir, kDirectoryBuffer - 1)) {
    case LineResult::kEnded:
      std::fputs("Error: input ended before the setup was complete\n", stdout);
      return false;
    case LineResult::kTooLong:
    case LineResult::kOk:
      break;
  }
  if (dir->empty() || (*dir)[0] != '/') {
    std::fputs("Error: the path name must be an absolute path (starting with /)\n", stdout);
    return false;
  }
  if (!usable_in_unit(*dir)) {
    std::fputs("Error: the path name must not hold quotes, backslashes or control characters\n",
               stdout);
    return false;
  }
  if (dir->size() > kMaxDirectoryLength) {
    std::printf("Error: the path name is longer than %zu characters\n", kMaxDirectoryLength);
    return false;
  }
  return true;
}

}  // namespace

SetupOutcome run_dialogue(Language language, const InstallLayout& layout) {
  const Messages& text = messages(language);
  std::fputs(text.title, stdout);
  std::fputs(text.path_prompt, stdout);
  std::fflush(stdout);
  std::string install_dir;
  if (!read_install_dir(&install_dir)) return SetupOutcome::kNotWritten;
  const bool written = write_configuration(language, install_dir, layout);
  if (layout.packaged()) {
    // Values written before a refusal are handed over too, so that the file
    // never stays unreadable for the service.
    const bool handed_over = give_configuration_to(layout.service_user);
    if (!written) return SetupOutcome::kNotWritten;
    if (!handed_over) return SetupOutcome::kServiceNotSetUp;
    std::fputs(text.packaged_service, stdout);
    std::fflush(stdout);
    return SetupOutcome::kDone;
  }
  if (!written) return SetupOutcome::kNotWritten;
  return install_service(language, install_dir) ? SetupOutcome::kDone
                                                 : SetupOutcome::kServiceNotSetUp;
}

}  // namespace gatesetup
