// Exports of the global memory handles, so that outside callers can lock,
// unlock and free the blocks they receive (for example from chq_create).
#include "baseutil.h"
#include "platform/global_memory.h"

extern "C" void* global_alloc(unsigned int size) { return platform::global_alloc(size); }
extern "C" void* global_lock(void* handle) { return platform::global_lock(handle); }
extern "C" int global_unlock(void* handle) { return platform::global_unlock(handle); }
extern "C" void* global_free(void* handle) { return platform::global_free(handle); }
extern "C" unsigned int global_size(void* handle) {
  return static_cast<unsigned int>(platform::global_size(handle));
}
