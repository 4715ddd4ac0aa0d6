// Shared set-up of the fuzz targets: a private folder, a private configuration
// file selected through ULM_REGISTRY_FILE, and a log that is formatted in full
// but written to /dev/null, so every log call runs without filling a disk.
//
// Thread-safety: call from the fuzzing thread only.
#pragma once

#include <cstddef>
#include <string>

namespace fuzzenv {

// The private folder of this process (created on first use under /dev/shm
// when present, else under TMPDIR or /tmp; removed at exit).
const std::string& folder();

// Path of a file inside the private folder.
std::string path(const std::string& name);

// Replaces the file at `file_path` with `size` bytes of `data` (written to a
// temporary file and renamed, so readers never see half a file).
void replace_file(const std::string& file_path, const void* data, std::size_t size);

// Writes the configuration file: the fixed log lines first (log_type 2,
// log_name /dev/null; the first line of a name wins, so `extra` cannot move
// the log), then `extra`. Also points ULM_REGISTRY_FILE at it and sends
// standard output (console echo of log lines) to /dev/null.
void write_config(const std::string& extra);

// Path of the configuration file.
std::string config_path();

// A TCP socket bound (not listening) to a free port of 127.0.0.1; the port
// goes to *port. Connections to it are refused while it stays open. Aborts
// on failure.
int bind_loopback(int* port);

}  // namespace fuzzenv
