// sub_regread and sub_regwrite: the configuration access of every program,
// with the failure lines callers rely on. Value texts are never logged.
#include "baseutil.h"
#include "platform/config_store.h"

namespace {
constexpr const char* kSource = "regfunc";
}

extern "C" int sub_regread(const char* name, char* buffer, unsigned int size) {
  switch (platform::config_read(name, buffer, size)) {
    case platform::ConfigReadResult::kOk:
      return 0;
    case platform::ConfigReadResult::kNoStore:
      return -1;  // a missing store is not logged
    case platform::ConfigReadResult::kNoValue:
    case platform::ConfigReadResult::kTooLong:
      logput(1, kSource, __LINE__, "sub_regread: RegQueryValueEx() failed : value_key = %s\n",
             name != nullptr ? name : "(null)");
      return -1;
  }
  return -1;
}

extern "C" int sub_regwrite(const char* name, const char* text) {
  switch (platform::config_write(name, text)) {
    case platform::ConfigWriteResult::kOk:
      return 0;
    case platform::ConfigWriteResult::kStoreUnavailable:
      logput(0, kSource, __LINE__,
             "sub_regwrite: RegCreateKeyEx() failed : key = SOFTWARE\\ulm_key_ravena\n");
      return -1;
    case platform::ConfigWriteResult::kValueRefused:
    case platform::ConfigWriteResult::kWriteFailed:
      logput(0, kSource, __LINE__, "sub_regwrite: RegSetValueEx() failed : value_key = %s\n",
             name != nullptr ? name : "(null)");
      return -1;
  }
  return -1;
}
