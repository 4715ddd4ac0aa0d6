// Reload of the write cache from backup files at start-up.
//
// Thread-safety: runs before the worker threads start; takes the cache lock
// for every slot it fills.
#pragma once

namespace gatesrv {

// Loads every line of the "*.sav" files in the savedata folder into free
// slots (countdown 0) and deletes each file once all its lines are loaded.
// When the cache fills up, the file keeps only the lines not loaded yet and
// the reload stops. Returns 0, or -1 when a file cannot be opened or the
// cache is full.
int cache_reload();

}  // namespace gatesrv
