// Data-source definition parser: four fields (data source, user, password,
// number of connections) separated by commas, each field at most 1023
// characters.
#include "datasource_definition.h"

#include <climits>
#include <cstdlib>

namespace gatesrv {
namespace {

constexpr std::size_t kFieldMax = 1023;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Copies characters up to a comma (when `comma_ends`), white space or the end.
const char* take_field(const char* p, bool comma_ends, std::string* out) {
  out->clear();
  while (*p != '\0' && !is_space(*p) && !(comma_ends && *p == ',')) {
    if (out->size() < kFieldMax) out->push_back(*p);
    ++p;
  }
  return p;
}

// The separator after a field: the text must go on; white space is skipped,
// then exactly one character (the comma). nullptr when the text ends.
const char* skip_separator(const char* p) {
  if (*p == '\0') return nullptr;
  while (is_space(*p)) ++p;
  if (*p == '\0') return nullptr;
  return p + 1;
}

}  // namespace

int decimal_value(const char* text) {
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool parse_datasource_definition(const char* text, DataSourceDefinition* out) {
  const char* p = text;
  while (is_space(*p)) ++p;
  if (*p == '\0') return false;
  p = take_field(p, true, &out->data_source);
  if ((p = skip_separator(p)) == nullptr) return false;
  p = take_field(p, true, &out->user);
  if ((p = skip_separator(p)) == nullptr) return false;
  p = take_field(p, true, &out->password);
  if ((p = skip_separator(p)) == nullptr) return false;
  std::string number;
  take_field(p, false, &number);
  out->connections = decimal_value(number.c_str());
  return true;
}

}  // namespace gatesrv
