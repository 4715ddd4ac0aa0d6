// Conversion of a NUM column's value, read as text from the driver, into the
// signed 64-bit number the bridge sends. The drivers' own conversion to a
// 64-bit integer cannot be trusted with values that do not fit: the SQLite
// driver reads 1e20 as 1 and both it and the PostgreSQL driver turn
// 99999999999999999999 into 9223372036854775807 without an error.
//
// Thread-safety: pure function.
#pragma once

#include <cstdint>

namespace gatesrv {

// Reads the number at the start of `text`: leading white space, an optional
// sign, decimal digits, then optionally a fractional part and an exponent.
// An integer is taken exactly; a number with a fractional part or an
// exponent is cut toward zero (3.7 gives 3, -3.7 gives -3). Text after the
// number is ignored, and a text without digits (an empty text, "abc") gives
// 0, as the drivers read such texts. Returns false when the number lies
// outside -9223372036854775808..9223372036854775807, and for infinity and
// NaN ("Infinity", "inf", "NaN" in any case, after an optional sign).
bool number_from_text(const char* text, std::int64_t* out);

}  // namespace gatesrv
