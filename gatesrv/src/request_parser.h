// Parser of a request text of the client port: command, column types, group
// number and SQL statement.
//
// Fields end at a comma, white space or the end of the text. Between two
// fields white space is skipped and then at most one comma. White space
// after a comma is not skipped, so it ends the next field at once (leaving it
// empty). The SQL statement is the rest of the text, unchanged.
//
// Thread-safety: pure function.
#pragma once

#include <string>

namespace gatesrv {

struct ParsedRequest {
  std::string command;
  std::string types;
  std::string group;
  std::string sql;
};

// Returns false when the text is broken (ends before the SQL statement).
bool parse_request(const char* text, ParsedRequest* out);

}  // namespace gatesrv
