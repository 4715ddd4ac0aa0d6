// Fuzz target of the bridge's data-source definition parser (the text of an
// ODBC_<n> value, "dtsrc,usr,pas,num") and its decimal conversion. The input
// is the text, cut at its first NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "datasource_definition.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzenv::InputReader in(data, size);
  std::size_t length = 0;
  std::unique_ptr<char[]> text = in.rest(&length);
  gatesrv::decimal_value(text.get());
  gatesrv::DataSourceDefinition definition;
  if (gatesrv::parse_datasource_definition(text.get(), &definition)) {
    // Every field is a piece of the text.
    std::size_t text_length = std::strlen(text.get());
    if (definition.data_source.size() + definition.user.size() + definition.password.size() >
        text_length) {
      std::abort();
    }
  }
  return 0;
}
