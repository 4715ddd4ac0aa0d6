// NUM column text to a signed 64-bit number, exact for integers and checked
// against the 64-bit range.
#include "number_text.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>

namespace gatesrv {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool number_from_text(const char* text, std::int64_t* out) {
  const char* p = text;
  while (is_space(*p)) ++p;
  const char* number = p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // The integer part, exactly: its magnitude is gathered as unsigned so that
  // -9223372036854775808 fits.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // Infinity and NaN (PostgreSQL's numeric and float texts, SQLite's Inf)
  // fit no integer.
  if (::strncasecmp(p, "inf", 3) == 0 || ::strncasecmp(p, "nan", 3) == 0) return false;
  const char* digits = p;
  for (; is_digit(*p); ++p) {
    const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
    if (magnitude > (limit - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  const bool has_digits = p != digits;
  const char* after_integer = p;
  if (*p == '.') {
    for (++p; is_digit(*p); ++p) {
    }
  }
  const bool fraction_digits = p - after_integer > 1;
  if ((has_digits || fraction_digits) && (*p == 'e' || *p == 'E')) {
    const char* exponent = p + 1;
    if (*exponent == '+' || *exponent == '-') ++exponent;
    if (is_digit(*exponent)) {
      // An exponent moves the point: the value is taken as a double and cut
      // toward zero, refused when it lies beyond the 64-bit range.
      const double value = std::strtod(number, nullptr);
      const double bound = 9223372036854775808.0;  // 2^63
      if (!std::isfinite(value) || value >= bound || value < -bound) return false;
      *out = static_cast<std::int64_t>(std::trunc(value));
      return true;
    }
  }
  // No exponent: the fraction is cut off, the integer part is the value.
  if (overflow) return false;
  if (!has_digits) magnitude = 0;
  *out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace gatesrv
