// Fuzz target of the setup dialogue's answers: the number of data-source
// definitions, each definition (read with masked echo through
// sub_get_password) and the bad-data folder, as write_configuration reads
// them from standard input. Input: one byte choosing the language (even
// Japanese, odd English), then the bytes typed on standard input.
//
// Checks: the definitions written number at most what the count answer
// asked for, and each is a single line of at most 127 characters.
//
// The dialogue writes log_name and log_type like a real setup; this target
// links the quiet log writer, so no line reaches the file it names.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baseutil.h"
#include "configuration_writer.h"
#include "fuzz_env.h"
#include "messages.h"

namespace {

// Standard input reads the given bytes from a file, to their end.
void type_in(const std::uint8_t* data, std::size_t size) {
  static const std::string path = fuzzenv::path("answers");
  fuzzenv::replace_file(path, data, size);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) {
    std::perror("answers");
    std::abort();
  }
  ::close(fd);
}

void check_definitions() {
  char value[256];
  long asked = 0;
  if (sub_regread("numODBCdtsrc", value, sizeof value) == 0) asked = std::strtol(value, nullptr, 10);
  for (long k = 0; k <= gatesetup::kMaxDefinitions; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "ODBC_%ld", k);
    if (sub_regread(name, value, sizeof value) != 0) break;
    if (k >= asked) std::abort();
    if (std::strlen(value) > gatesetup::kMaxValueLength) std::abort();
    if (std::strpbrk(value, "\r\n") != nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  fuzzenv::write_config("");
  type_in(data + 1, size - 1);
  gatesetup::Language language =
      data[0] % 2 == 0 ? gatesetup::Language::kJapanese : gatesetup::Language::kEnglish;
  gatesetup::write_configuration(language, "/opt/fuzz/bin",
                                 gatesetup::InstallLayout{"/var/log/kwl.log", ""});
  check_definitions();
  return 0;
}
