// Reload of the write cache from backup files at start-up.
//
// Thread-safety: runs before the worker threads start; takes the cache lock
// for every slot it fills.
#pragma once

namespace gatesrv {

// Loads the lines of the "*.sav" files in the savedata folder into free
// slots (countdown 0), oldest file first by the time in its name
// ("Q%Y%m%d%H%M%S.sav"; other names after those, by name) and each file line
// by line, and deletes each file once all its lines are loaded. A line that
// is not a whole cacheable WRITE text (a piece of a text split by a line
// end, the line before such a piece, a last line without a line end, a line
// longer than 1024 characters) is not loaded but logged at error level and
// written to a bad-data file. Entries that are not regular files (links
// included) are skipped with an error line. When the cache fills up, the file
// keeps only the lines not loaded yet and the reload stops. Returns 0, or -1
// when the folder is refused, a file cannot be opened or the cache is full.
int cache_reload();

}  // namespace gatesrv
