// Small text helpers shared by the evaluators and the statement loop.
#pragma once

#include <cctype>
#include <cstring>

namespace macroeng {

inline bool is_blank(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }

inline const char* skip_blanks(const char* text) {
  while (*text != '\0' && is_blank(*text)) ++text;
  return text;
}

// True when text begins with the keyword written all in lower case or all in
// upper case; only the keyword's own characters are compared.
inline bool starts_with_keyword(const char* text, const char* lower, const char* upper) {
  std::size_t n = std::strlen(lower);
  return std::strncmp(text, lower, n) == 0 || std::strncmp(text, upper, n) == 0;
}

// Copies at most size-1 characters of [begin, end) into out. Returns false
// (out left empty) when the text does not fit.
inline bool copy_span(const char* begin, const char* end, char* out, std::size_t size) {
  std::size_t n = static_cast<std::size_t>(end - begin);
  if (n + 1 > size) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, begin, n);
  out[n] = '\0';
  return true;
}

}  // namespace macroeng
