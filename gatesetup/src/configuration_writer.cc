// The configuration values written by the setup dialogue, in their order.
#include "configuration_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baseutil.h"
#include "console_input.h"

namespace gatesetup {
namespace {

// One byte more than the longest value, for the terminating NUL.
constexpr std::size_t kValueBuffer = kMaxValueLength + 1;

// Prints error_text as it stands, not as a format. Callers stop at the first false, so one failed
// write ends the whole sequence.
bool write_value(const char* name, const std::string& value, const char* error_text) {
  if (sub_regwrite(name, value.c_str()) != 0) {
    std::fputs(error_text, stdout);
    return false;
  }
  return true;
}

// Reads one answer line. Prints why and returns false when it is missing or
// longer than a value holds.
bool read_answer(std::string* answer) {
  // After kTooLong the answer is empty, but after kEnded it may still hold part of a line, so
  // callers must not use it on false.
  switch (read_line(answer, kMaxValueLength)) {
    case LineResult::kOk: return true;
    case LineResult::kTooLong:
      std::printf("Error: the answer is longer than %zu characters\n", kMaxValueLength);
      return false;
    case LineResult::kEnded:
      std::fputs("Error: input ended before the setup was complete\n", stdout);
      return false;
  }
  return false;
}

// Number of definitions to ask for: the answer's leading decimal value, 0
// when it is not a number or not positive, -1 when it is above the limit.
long definition_count(const std::string& answer) {
  // strtoll reports overflow only through errno and never resets it, so an old ERANGE would refuse
  // a good answer. "3 sources" gives 3, "abc" and "-2" give 0, "1024" is accepted and "1025" gives
  // -1.
  errno = 0;
  long long value = std::strtoll(answer.c_str(), nullptr, 10);
  if (errno == ERANGE || value > kMaxDefinitions) return -1;
  return value > 0 ? static_cast<long>(value) : 0;
}

}  // namespace

// The suffix adds 8 characters here and in monitor_program_path. The dialogue therefore limits the
// directory to 119, which makes 127 at most, the longest value allowed.
std::string server_program_path(const std::string& install_dir) { return install_dir + "/gatesrv"; }
std::string monitor_program_path(const std::string& install_dir) { return install_dir + "/gatemon"; }

bool write_configuration(Language language, const std::string& install_dir,
                         const InstallLayout& layout) {
  const Messages& text = messages(language);
  struct Fixed {
    const char* name;
    std::string value;
    const char* error_text;
  };
  // Array order is write order, and the number in each error text tells the operator which write
  // failed. The strings are held by value because the program path is a temporary.
  const Fixed fixed[] = {
      {"base_path", install_dir, "Error: Registory write error(1)\n"},
      {"log_name", layout.log_file, "Erorr: Registory write error(2)\n"},
      {"log_type", "1", "Error: Registory write error(3)\n"},
      {"gsv_cliserver", "8004", "Error: Registory write error(4)\n"},
      {"gsv_procserver", "8005", "Error: Registory write error(5)\n"},
      {"gsv_execute_path", server_program_path(install_dir), "Error: Registory write error(6)\n"},
      {"proc_rerun", "1", "Error: Registory write error(7)\n"},
      {"WriteCashe", "1", "Error: Registory write error(8)\n"},
      {"reload_queue", layout.packaged() ? "1" : "0", "Error: Registory write error(9)\n"},
      {"flush_queue", "0", "Error: Registory write error(10)\n"},
      {"StoreBadData", "1", "Error: Registory write error(11)\n"},
  };
  for (const Fixed& value : fixed) {
    if (!write_value(value.name, value.value, value.error_text)) return false;
  }
  if (layout.packaged()) {
    const Fixed packaged[] = {
        {"WriteJournal", "1", "Error: Registory write error(12)\n"},
        {"gsv_bind_address", "127.0.0.1", "Error: Registory write error(13)\n"},
    };
    for (const Fixed& value : packaged) {
      if (!write_value(value.name, value.value, value.error_text)) return false;
    }
  }

  std::fputs(text.count_prompt, stdout);
  // read_line uses ::read, which does not flush stdio, so the prompt could otherwise stay in the
  // buffer while the program waits.
  std::fflush(stdout);
  std::string answer;
  if (!read_answer(&answer)) return false;
  const long count = definition_count(answer);
  // Checked before the write, so a refused count leaves numODBCdtsrc untouched.
  if (count < 0) {
    std::printf("Error: the number of data sources must not exceed %ld\n", kMaxDefinitions);
    return false;
  }
  if (!write_value("numODBCdtsrc", answer, "Error: Registory write error(20)\n")) return false;

  // A count of 3 asks for ODBC_0 to ODBC_2; a count of 0 goes straight to the directory prompt.
  for (long k = 0; k < count; ++k) {
    char prompt[256];
    // definition_prompt serves as the format, so its text in every language must take exactly one
    // int.
    std::snprintf(prompt, sizeof prompt, text.definition_prompt, static_cast<int>(k));
    char definition[kValueBuffer];
    // Typed with masked echo; never printed back.
    const bool entered = sub_get_password(prompt, definition, sizeof definition) == 0;
    if (!entered) {
      std::printf(
          "Error: the definition was cancelled, ended before Enter or is longer than %zu "
          "characters\n",
          kMaxValueLength);
      return false;
    }
    char name[kValueBuffer];
    std::snprintf(name, sizeof name, "ODBC_%ld", k);
    // The result is kept rather than tested at once, so that the buffer is wiped after a failed
    // write too.
    const bool written = write_value(name, definition, "Error: Registory write error(21)\n");
    ::explicit_bzero(definition, sizeof definition);
    if (!written) return false;
  }

  std::fputs(text.directory_prompt, stdout);
  std::fflush(stdout);
  // read_line clears the string first, so reusing answer carries nothing over from the count.
  if (!read_answer(&answer)) return false;
  if (!write_value("savedata", answer, "Error: Registory write error(22)\n")) return false;
  std::fputs(text.config_completed, stdout);
  std::fflush(stdout);
  return true;
}

}  // namespace gatesetup
