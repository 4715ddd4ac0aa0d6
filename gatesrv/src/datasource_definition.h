// Parser of a data-source definition, the text of an ODBC_<n> configuration
// value in the form "dtsrc,usr,pas,num".
//
// White space may stand before a comma but not after it: the character after
// the white space that ends a field is skipped whatever it is. A space after
// a comma therefore leaves the next field empty and shifts the rest.
//
// Thread-safety: pure function.
#pragma once

#include <string>

namespace gatesrv {

struct DataSourceDefinition {
  std::string data_source;
  std::string user;
  std::string password;
  int connections = 0;
};

// Decimal conversion of configuration values and fields: leading white
// space and a sign allowed, digits up to the first other character, no
// digits giving 0, out-of-range values clamped to the int range.
int decimal_value(const char* text);

// Parses `text` into `out`. Returns false when the definition is malformed
// (it ends before the fourth field).
bool parse_datasource_definition(const char* text, DataSourceDefinition* out);

}  // namespace gatesrv
