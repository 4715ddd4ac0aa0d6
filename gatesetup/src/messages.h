// The operator texts of the setup tool in Japanese (UTF-8) and English.
// Error texts are English in both languages and live where they are used.
#pragma once

namespace gatesetup {

enum class Language { kJapanese, kEnglish };

struct Messages {
  const char* title;                // first line of the dialogue
  const char* path_prompt;          // asks for the installation directory
  const char* count_prompt;         // number of data-source definitions
  const char* definition_prompt;    // one definition, printf format with %d
  const char* directory_prompt;     // bad-data directory
  const char* config_completed;     // all values written
  const char* path_label;           // before the service program path
  const char* service_completed;    // service installed
  const char* packaged_service;     // packaged install: how to start the unit
};

const Messages& messages(Language language);

}  // namespace gatesetup
