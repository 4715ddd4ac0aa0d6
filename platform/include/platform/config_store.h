// Configuration store: the text file that stands for the system's registry key.
//
// One value per line, "name=value"; names compare case-insensitively (ASCII),
// the first matching line wins. The file is ULM_REGISTRY_FILE when set, else
// the build's default (/etc/ulm_key_ravena.conf; the Debian package builds
// with /etc/gatesrv/ulm_key_ravena.conf). Readers never see half a file:
// writers lock a sidecar "<file>.lock" and replace the file atomically. A
// process keeps one parsed copy, which a change watch on the file (and on the
// folders of the symbolic links leading to it) replaces as soon as the file
// changes: a read that starts after a change sees it, and reads of an
// unchanged file make no file-system lookup.
//
// Thread-safety: every function may be called from any thread and process.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Path of the configuration file in effect for this call.
std::string config_file_path();

enum class ConfigReadResult {
  kOk,
  kNoStore,   // the file is missing or unreadable
  kNoValue,   // no line holds the name
  kTooLong,   // the value with its NUL does not fit the buffer
};

// Clears buf[0..size), then copies the value of `name` and its NUL into it.
// On any result but kOk the buffer stays all zero. Never logs.
ConfigReadResult config_read(const char* name, char* buf, std::size_t size);

// One value to read with config_read_several.
struct ConfigQuery {
  const char* name;
  char* buf;
  std::size_t size;
  ConfigReadResult result;  // set by the read
};

// config_read for every query, all from the same version of the file and
// with one check of the file for changes.
void config_read_several(ConfigQuery* queries, std::size_t count);

enum class ConfigWriteResult {
  kOk,
  kStoreUnavailable,  // the file, its folder or its lock could not be opened
  kValueRefused,      // a line break in the value, or an unusable name
  kWriteFailed,       // writing or replacing the file failed
};

// Stores `value` under `name`: replaces the first matching line in place or
// appends one, keeps every other line, creates the file if needed. The file
// is always left with mode 0600 and keeps its owner and group; when the path
// is a symbolic link, the file it leads to is replaced (in its own folder)
// and the link stays.
ConfigWriteResult config_write(const char* name, const char* value);

}  // namespace platform
