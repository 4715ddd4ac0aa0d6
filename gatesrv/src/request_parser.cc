// Request text parser (command, column types, group number, SQL statement).
#include "request_parser.h"

namespace gatesrv {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char* take_field(const char* p, std::string* out) {
  const char* start = p;
  while (*p != '\0' && *p != ',' && !is_space(*p)) ++p;
  out->assign(start, p);
  return p;
}

// White space, then at most one comma. nullptr when the text ends.
const char* skip_separator(const char* p) {
  while (is_space(*p)) ++p;
  if (*p == '\0') return nullptr;
  if (*p == ',') ++p;
  return p;
}

}  // namespace

bool parse_request(const char* text, ParsedRequest* out) {
  const char* p = text;
  while (is_space(*p)) ++p;
  if (*p == '\0') return false;
  p = take_field(p, &out->command);
  if (*p == '\0') return false;
  if ((p = skip_separator(p)) == nullptr) return false;
  p = take_field(p, &out->types);
  if (*p == '\0') return false;
  if ((p = skip_separator(p)) == nullptr) return false;
  p = take_field(p, &out->group);
  if (*p == '\0') return false;
  if ((p = skip_separator(p)) == nullptr) return false;
  out->sql = p;
  return true;
}

}  // namespace gatesrv
