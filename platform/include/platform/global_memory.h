// Global memory handles: movable, zero-filled blocks addressed by a handle that
// is locked to obtain a pointer and unlocked when done.
//
// Thread-safety: distinct handles may be used from any thread; one handle's
// lock count is atomic, freeing a handle while another thread uses it is the
// caller's fault (as with any owner-managed block).
#pragma once

#include <cstddef>

namespace platform {

using GlobalHandle = void*;

// Allocates a zero-filled block of `size` bytes. Returns nullptr on failure.
GlobalHandle global_alloc(std::size_t size);
// Returns the block's address and counts one lock; nullptr for a null handle.
void* global_lock(GlobalHandle handle);
// Counts one unlock. Returns the remaining lock count (0 when unlocked).
int global_unlock(GlobalHandle handle);
// Frees the block. Returns nullptr on success, the handle when it was null.
GlobalHandle global_free(GlobalHandle handle);
// Size of the block in bytes; 0 for a null handle.
std::size_t global_size(GlobalHandle handle);

}  // namespace platform
