// chq_create: allocates a chain queue block through baseutil's global memory
// handles and lays out its header and free chain.
#include "chainstore.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "baseutil.h"

namespace {

// Source name shown in this library's log lines.
constexpr const char* kLogSource = "chain";

// Writes one 32-bit word at `at`, which need not be aligned (elements are
// aligned only when the data size is a multiple of 4).
void put_word(unsigned char* at, int32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

extern "C" void* chq_create(int count, int size) {
  logputd(1, kLogSource, __LINE__, "chq_create start\n");

  if (count < 0 || size < 0) {
    logputd(0, kLogSource, __LINE__, "chq_create invalid element count %d or data size %d\n",
            count, size);
    return nullptr;
  }
  const int64_t element_bytes = static_cast<int64_t>(size) + sizeof(chq_element_links);
  const int64_t total = static_cast<int64_t>(count) * element_bytes + sizeof(chq_header);
  if (total > INT32_MAX) {
    logputd(0, kLogSource, __LINE__,
            "chq_create size of %d elements of %d bytes exceeds 2GB\n", count, size);
    return nullptr;
  }
  logputd(1, kLogSource, __LINE__, "chq_create database size = %dKB\n",
          static_cast<int>(total) / 1024);

  void* handle = global_alloc(static_cast<unsigned int>(total));
  if (handle == nullptr) {
    logputd(0, kLogSource, __LINE__, "Global Alloc Error\n");
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(global_lock(handle));
  if (block == nullptr) {
    logputd(0, kLogSource, __LINE__, "Global lock Error\n");
    global_free(handle);  // nobody else holds the handle: do not leak it
    return nullptr;
  }

  const chq_header header{count, size, 0, 0, CHQ_NONE, CHQ_NONE};
  std::memcpy(block, &header, sizeof header);
  unsigned char* element = block + sizeof(chq_header);
  for (int i = 0; i < count; ++i, element += element_bytes) {
    put_word(element + offsetof(chq_element_links, next), i == count - 1 ? CHQ_NONE : i + 1);
    put_word(element + offsetof(chq_element_links, prev), i - 1);
  }

  logputd(1, kLogSource, __LINE__, "Chain queue initialization complete\n");
  global_unlock(handle);
  return handle;
}
