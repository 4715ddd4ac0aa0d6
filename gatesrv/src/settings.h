// The bridge's reader of its required settings: every value the server
// cannot do without is read here, and the error line for a missing one,
// "Registry key <name> not found", is written in this one place. Optional
// settings with defaults have readers of their own (delay_settings.h,
// client_access.h, savedata_folder.h); their names are all in the settings
// table (baseutil/settings/setting_table.h).
//
// Thread-safety: may be called from any thread; the configuration is read
// on every call, so a changed value takes effect at the next read.
#pragma once

#include <cstddef>

namespace gatesrv {

// Reads the setting `name` into value[0..size). False, after the error line,
// when it is absent or does not fit (size - 1 bytes).
bool read_setting_text(const char* name, char* value, std::size_t size);

// Reads the setting `name` (at most 511 bytes) as a decimal number, its
// leading digits as decimal_value reads them. False, after the error line,
// when it is absent or too long; *number is then unchanged.
bool read_setting_number(const char* name, int* number);

// Writes the error line for the setting `name`, for a reader that found it
// missing by other means.
void log_setting_missing(const char* name);

}  // namespace gatesrv
