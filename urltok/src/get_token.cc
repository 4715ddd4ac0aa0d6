// GetToken: finds one parameter of a name=value&name=value text and copies its
// value unchanged.
#include <cstring>

#include "urltok.h"

namespace {

// Longest candidate name that is compared; longer ones never match.
constexpr std::size_t kMaxNameLength = 1023;

}  // namespace

extern "C" int GetToken(const char* query, const char* name, char* value) {
  if (value != nullptr) value[0] = '\0';
  if (query == nullptr || name == nullptr || value == nullptr || query[0] == '\0') return -1;

  const std::size_t name_length = std::strlen(name);
  const char* pair_start = query;
  for (const char* p = query; *p != '\0'; ++p) {
    if (*p == '&') {
      pair_start = p + 1;
    } else if (*p == '=') {
      // Every "=" of a pair ends one candidate name: the text from the start
      // of the pair up to here, so a name holding "=" can match too.
      const auto candidate_length = static_cast<std::size_t>(p - pair_start);
      if (candidate_length <= kMaxNameLength && candidate_length == name_length &&
          std::memcmp(pair_start, name, name_length) == 0) {
        const char* begin = p + 1;
        const std::size_t length = std::strcspn(begin, "&");
        std::memcpy(value, begin, length);
        value[length] = '\0';
        return 0;
      }
    }
  }
  return -1;
}
