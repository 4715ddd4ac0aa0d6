/*
 * chainstore: creates a chain queue, one movable global memory block holding a
 * fixed number of equal-sized elements linked by element index, behind a small
 * header. Other code reads and links the block directly, so its layout below
 * is a fixed external format: 32-bit signed little-endian words, no padding.
 *
 *   offset 0                  chq_header (24 bytes)
 *   offset 24 + i * (size+8)  element i: chq_element_links (8 bytes), then
 *                             `size` bytes of data
 *
 * Element i is aligned to 4 bytes only when the data size is a multiple of 4;
 * read and write element fields with memcpy when it may not be.
 *
 * Thread-safety: chq_create keeps no state and may be called from any thread.
 * The block it returns belongs to the caller, who synchronises its users.
 */
#ifndef CHAINSTORE_H
#define CHAINSTORE_H

#include <stddef.h>
#include <stdint.h>

#include "ulm_export.h"

/* Link value meaning "no element". */
#define CHQ_NONE (-1)

/* Block header. */
typedef struct chq_header {
  int32_t count;       /* number of elements */
  int32_t data_size;   /* data bytes per element */
  int32_t free_head;   /* first element of the free chain, CHQ_NONE if none */
  int32_t user_word;   /* left to the queue's users; 0 after creation */
  int32_t queue_head;  /* first queued element, CHQ_NONE if none */
  int32_t queue_tail;  /* last queued element, CHQ_NONE if none */
} chq_header;

/* The link words at the start of each element; the data follows them. */
typedef struct chq_element_links {
  int32_t next;  /* next element in its chain, CHQ_NONE at the end */
  int32_t prev;  /* previous element in its chain, CHQ_NONE at the start */
} chq_element_links;

#ifdef __cplusplus
#define CHQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CHQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
CHQ_STATIC_ASSERT(sizeof(chq_header) == 24, "chain queue header is 24 bytes");
CHQ_STATIC_ASSERT(offsetof(chq_header, count) == 0, "count at 0");
CHQ_STATIC_ASSERT(offsetof(chq_header, data_size) == 4, "data size at 4");
CHQ_STATIC_ASSERT(offsetof(chq_header, free_head) == 8, "free chain at 8");
CHQ_STATIC_ASSERT(offsetof(chq_header, user_word) == 12, "user word at 12");
CHQ_STATIC_ASSERT(offsetof(chq_header, queue_head) == 16, "queue head at 16");
CHQ_STATIC_ASSERT(offsetof(chq_header, queue_tail) == 20, "queue tail at 20");
CHQ_STATIC_ASSERT(sizeof(chq_element_links) == 8, "element links are 8 bytes");
CHQ_STATIC_ASSERT(offsetof(chq_element_links, next) == 0, "next at 0");
CHQ_STATIC_ASSERT(offsetof(chq_element_links, prev) == 4, "previous at 4");
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__)
CHQ_STATIC_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the block's words are little-endian; native structs need a little-endian host");
#endif
#undef CHQ_STATIC_ASSERT

ULM_EXTERN_C_BEGIN

/* Creates a chain queue of `count` elements of `size` data bytes each: every
 * element on the free chain 0, 1, 2, ... linked both ways, the queued chain
 * empty, all data zero. The block is count * (size + 8) + 24 bytes.
 * Returns the block's global memory handle, unlocked, which the caller owns
 * and locks, unlocks and frees with baseutil's global_lock, global_unlock and
 * global_free. Returns a null handle, with an error line in the log, when
 * count or size is negative, the block size does not fit a 32-bit signed
 * integer, or the block cannot be allocated or locked. */
ULM_EXPORT void* chq_create(int count, int size);

ULM_EXTERN_C_END

#endif /* CHAINSTORE_H */
