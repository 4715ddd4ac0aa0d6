// The variable record and the variable area: a block of 256 records, each a
// type word, a 256-byte name and a 1024-byte value text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace macroeng {

enum VariableType : std::int32_t { kTypeFree = 0, kTypeString = 1, kTypeValue = 2 };
enum Scope : int { kScopeShared = 1, kScopeGlobal = 2, kScopeLocal = 3 };

constexpr std::size_t kNameSize = 256;    // names hold at most 255 characters
constexpr std::size_t kValueSize = 1024;  // values hold at most 1023 characters
constexpr int kAreaRecords = 256;

struct VariableRecord {
  std::int32_t type;
  char name[kNameSize];
  char value[kValueSize];
};

static_assert(sizeof(VariableRecord) == 1284);
static_assert(offsetof(VariableRecord, type) == 0);
static_assert(offsetof(VariableRecord, name) == 4);
static_assert(offsetof(VariableRecord, value) == 260);

constexpr std::size_t kAreaBytes = sizeof(VariableRecord) * kAreaRecords;
static_assert(kAreaBytes == 328704);

}  // namespace macroeng
