// Message type and element identifier lookups: names and clause codes.
#include "q931text.h"

#include <cstring>

#include "text_tables.h"

namespace {

// Walks the table from its first row; the first row with an equal code wins.
int lookup(const q931::NameTable& table, int code, char* ja, char* en) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const q931::NameRow& row = table.rows[i];
    if (row.code != code) continue;
    if (ja != nullptr) std::strcpy(ja, row.ja);
    if (en != nullptr) std::strcpy(en, row.en);
    return row.clause;
  }
  return -1;
}

}  // namespace

extern "C" int sub_msg_type(int code, char* ja, char* en) {
  return lookup(q931::kMessageTypes, code, ja, en);
}

extern "C" int sub_info_elem(int identifier, char* ja, char* en) {
  return lookup(q931::kElements, identifier, ja, en);
}
