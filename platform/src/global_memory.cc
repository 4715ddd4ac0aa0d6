// Global memory handles: a small header block owns the data and a lock count.
#include "platform/global_memory.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace platform {
namespace {

// A handle points to this header, which owns zero-filled data until global_free; locking only
// counts and never moves the data.
struct Block {
  std::size_t size;
  std::atomic<int> locks;
  void* data;
};

}  // namespace

GlobalHandle global_alloc(std::size_t size) {
  // A zero size still gets one byte, so success yields non-null data, while global_size reports 0.
  void* data = std::calloc(size == 0 ? 1 : size, 1);
  if (data == nullptr) return nullptr;
  Block* block = new (std::nothrow) Block{size, {0}, data};
  if (block == nullptr) {
    std::free(data);
    return nullptr;
  }
  return block;
}

void* global_lock(GlobalHandle handle) {
  if (handle == nullptr) return nullptr;
  Block* block = static_cast<Block*>(handle);
  block->locks.fetch_add(1);
  return block->data;
}

int global_unlock(GlobalHandle handle) {
  if (handle == nullptr) return 0;
  Block* block = static_cast<Block*>(handle);
  int current = block->locks.load();
  // A failed exchange reloads current, so concurrent unlocks each take one: 2 becomes 1 and 1 is
  // returned; at 0 the count stays put.
  while (current > 0 && !block->locks.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

GlobalHandle global_free(GlobalHandle handle) {
  if (handle == nullptr) return handle;
  Block* block = static_cast<Block*>(handle);
  // The lock count is not consulted, so pointers from global_lock end here.
  std::free(block->data);
  delete block;
  return nullptr;
}

std::size_t global_size(GlobalHandle handle) {
  if (handle == nullptr) return 0;
  return static_cast<Block*>(handle)->size;
}

}  // namespace platform
