// Fixed-capacity stack of short texts used by the value-expression scan and
// its postfix computation: each entry holds at most 63 characters.
#pragma once

#include <cstring>

namespace macroeng {

constexpr std::size_t kTokenSize = 64;

template <int Capacity>
struct TokenStack {
  int count = 0;
  char entries[Capacity][kTokenSize] = {};

  // False when the stack is full or the text is longer than 63 characters.
  bool push(const char* text) {
    std::size_t n = std::strlen(text);
    if (count >= Capacity || n >= kTokenSize) return false;
    std::memcpy(entries[count], text, n + 1);
    ++count;
    return true;
  }
  // Copies the top entry into out (64 bytes); false when empty.
  bool pop(char* out) {
    if (count <= 0) return false;
    --count;
    std::memcpy(out, entries[count], kTokenSize);
    return true;
  }
  const char* top() const { return count > 0 ? entries[count - 1] : nullptr; }
  bool empty() const { return count <= 0; }
};

// The postfix list a caller hands to scr_eval_value: 15 entries (1024 bytes).
using PostfixList = TokenStack<15>;
// The evaluator's own stacks: 63 entries (4096 bytes).
using WorkStack = TokenStack<63>;

static_assert(sizeof(PostfixList) <= 1024);
static_assert(sizeof(WorkStack) <= 4096);

}  // namespace macroeng
