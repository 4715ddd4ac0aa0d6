// Required settings of the bridge and the one line that names a missing one.
#include "settings.h"

#include "baseutil.h"
#include "datasource_definition.h"
#include "gatesrv_log.h"

namespace gatesrv {

bool read_setting_text(const char* name, char* value, std::size_t size) {
  if (sub_regread(name, value, static_cast<unsigned int>(size)) != 0) {
    log_setting_missing(name);
    return false;
  }
  return true;
}

bool read_setting_number(const char* name, int* number) {
  char value[512];
  if (!read_setting_text(name, value, sizeof value)) return false;
  *number = decimal_value(value);
  return true;
}

void log_setting_missing(const char* name) {
  GS_LOG(GS_ERROR, "Registry key %s not found\n", name);
}

}  // namespace gatesrv
