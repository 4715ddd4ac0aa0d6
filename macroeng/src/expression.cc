// Value expressions (operator-precedence scan into a postfix list, then a
// computation in double precision), conditions and string expressions.
#include "expression.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_log.h"
#include "records.h"
#include "slots.h"
#include "text_scan.h"
#include "variables.h"

namespace macroeng {
namespace {

constexpr std::size_t kMaxExpression = 1005;  // "(" + text + ")" fits 1008 bytes

// The cast matters because isdigit is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool is_digit(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }

// Tells a signed number from an operator by the second character: "-5" is an operand, while "-"
// alone is an operator because a zero byte follows the sign.
bool is_operand(const char* token) {
  if (is_digit(token[0])) return true;
  return (token[0] == '+' || token[0] == '-') && is_digit(token[1]);
}

// One scan of a value expression. Each step returns false when the
// expression fails; the reason is logged where it is found.
class ValueScan {
 public:
  ValueScan(int slot, int context) : slot_(slot), context_(context) {}

  // Sends each character to the step for its kind. Operands go to output_, operators wait on ops_
  // until precedence releases them. For "(2+3*4)" output_ ends up as 2 3 4 * +, which finish
  // evaluates to 14.000000.
  bool run(const char* wrapped, PostfixList* postfix, char* out) {
    std::size_t length = std::strlen(wrapped);
    for (std::size_t i = 0; i < length; ++i) {
      // Suspension ends only the scan; finish still runs on whatever has reached output_ by then.
      if (slot_suspended(slot_)) {
        SCR_LOG("Suspend Flag Detected (2)\n");
        break;
      }
      char ch = wrapped[i];
      // Blanks are dropped without ending a token, so "1 2" is read as the number 12.
      if (is_blank(ch)) continue;
      bool ok = true;
      if (is_digit(ch) || ch == '.') {
        ok = digit_or_point(ch);
      } else if (ch == '+' || ch == '-') {
        ok = sign_or_low_operator(ch);
      } else if (ch == '*' || ch == '/') {
        ok = high_operator(ch);
      } else if (ch == '(') {
        // The index is passed by address because a getnum call moves it past its argument.
        ok = open_paren(wrapped, &i);
      } else if (ch == ')') {
        ok = close_paren();
      } else {
        ok = name_char(ch);
      }
      if (!ok) return false;
    }
    return finish(postfix, out);
  }

 private:
  // While a name is being collected a digit belongs to it, as in "x1", and a point is an error.
  // Otherwise both extend the number buffer.
  bool digit_or_point(char ch) {
    if (collecting_) {
      if (ch == '.') {
        SCR_LOG("route e-1 (%s)\n", name_);
        return false;
      }
      state_ = 0;
      return add_char(name_, &name_len_, sizeof name_, ch);
    }
    state_ = 1;
    return add_char(number_, &number_len_, sizeof number_, ch);
  }

  // Decides between a sign and an operator. With state_ 0 the character starts a number, as in
  // "-5"; a second sign straight after fails. The name check must come first, since state_ is also
  // 0 during a name and the minus in "a-1" would otherwise be taken for a sign.
  bool sign_or_low_operator(char ch) {
    if (collecting_) {
      if (!end_name("route e-2\n")) return false;
    } else if (state_ == 0) {
      state_ = -1;
      return add_char(number_, &number_len_, sizeof number_, ch);
    } else if (state_ == -1) {
      SCR_LOG("route e-3\n");
      return false;
    }
    if (!push_number()) return false;
    // Plus and minus bind weakest, so everything back to the open parenthesis is moved out first.
    // This makes equal operators group from the left: "8-3+1" becomes 8 3 - 1 + and gives 6.
    while (ops_.top() != nullptr && std::strcmp(ops_.top(), "(") != 0) {
      if (!move_operator()) return false;
    }
    return push_operator(ch);
  }

  bool high_operator(char ch) {
    if (collecting_ && !end_name("route e-4\n")) return false;
    if (!push_number()) return false;
    const char* top = ops_.top();
    // One move is enough, because an earlier "*" or "/" has already been moved out before the one
    // on top was pushed. "8/4*2" becomes 8 4 / 2 * and gives 4.
    if (top != nullptr && (std::strcmp(top, "*") == 0 || std::strcmp(top, "/") == 0)) {
      if (!move_operator()) return false;
    }
    return push_operator(ch);
  }

  // A parenthesis after a name is a function call, and getnum is the only name accepted; without a
  // name it opens a group.
  bool open_paren(const char* wrapped, std::size_t* i) {
    if (collecting_) {
      SCR_LOG("Token = %s\n", name_);
      if (std::strcmp(name_, "getnum") != 0) {
        SCR_LOG("route e-5\n");
        return false;
      }
      // The first ")" ends the argument, even if the argument holds parentheses of its own. The
      // loop in run then steps past it, so close_paren does not see it.
      const char* close = std::strchr(wrapped + *i, ')');
      if (close == nullptr) {
        SCR_LOG("route e-6\n");
        return false;
      }
      // The function step takes the name and the text through ")"; it yields
      // no operand in this version.
      *i = static_cast<std::size_t>(close - wrapped);
      clear_name();
      state_ = 0;
      return true;
    }
    state_ = 0;
    return push_to(ops_, "(");
  }

  bool close_paren() {
    if (collecting_) {
      SCR_LOG("Token = %s\n", name_);
      char value[kValueSize];
      // An unknown name does not fail here as it does in end_name. It goes to output_ as text, and
      // "(foo)" fails later in scr_eval_postfix, which finds no operands for it.
      if (scr_var_get(slot_, context_, kTypeValue, name_, value) != 0) {
        SCR_LOG("route e-7\n");
        if (!push_to(output_, name_)) return false;
      } else if (!set_number(value)) {
        return false;
      }
      clear_name();
    }
    // The last operand must reach output_ before the operators of the group, since an operator
    // follows its operands in postfix order.
    if (number_len_ > 0) {
      SCR_LOG("push data = %s\n", number_);
      if (!push_to(output_, number_)) return false;
    }
    char entry[kTokenSize];
    while (ops_.pop(entry)) {
      SCR_LOG("pop data = %s\n", entry);
      if (std::strcmp(entry, "(") == 0) break;
      if (!push_to(output_, entry)) return false;
    }
    clear_number();
    // A closed group counts as a finished operand, so a following "+" or "-" is an operator. The
    // number buffer is empty by then because the group's value is already represented in output_.
    state_ = 1;
    return true;
  }

  // Takes every character that no other step claims, not only letters. A name directly after a
  // number or a closed group, as in "2x", is an error.
  bool name_char(char ch) {
    if (state_ == 1) {
      SCR_LOG("route e-8 \n");
      return false;
    }
    collecting_ = true;
    state_ = 0;
    return add_char(name_, &name_len_, sizeof name_, ch);
  }

  // Popping output_ into postfix reverses it, so that scr_eval_postfix pops the entries in reading
  // order. The list must arrive empty, or its old entries would be evaluated after the new ones.
  // out is written only on success and must hold kResultSize bytes.
  bool finish(PostfixList* postfix, char* out) {
    char entry[kTokenSize];
    while (output_.pop(entry)) {
      SCR_LOG("buffer = %s\n", entry);
      if (!postfix->push(entry)) {
        SCR_LOG("Expression too complex (more than 15 postfix entries)\n");
        return false;
      }
    }
    SCR_LOG("tknbuf = %s\n", name_);
    SCR_LOG("(1) result = %s\n", out);
    char result[kResultSize] = {0};
    int rc = scr_eval_postfix(postfix, result);
    SCR_LOG("(2) result = %s\n", result);
    if (rc != 0) return false;
    std::memcpy(out, result, kResultSize);
    return true;
  }

  // Ends the name being collected: its VALUE replaces the number buffer.
  bool end_name(const char* not_found) {
    SCR_LOG("Token = %s\n", name_);
    char value[kValueSize];
    if (scr_var_get(slot_, context_, kTypeValue, name_, value) != 0) {
      SCR_LOG("%s", not_found);
      return false;
    }
    clear_name();
    return set_number(value);
  }

  // A variable's value may be longer than a token, so the length is checked before the copy, which
  // includes the zero byte.
  bool set_number(const char* value) {
    std::size_t n = std::strlen(value);
    if (n >= sizeof number_) {
      SCR_LOG("Token too long (%zu characters)\n", n);
      return false;
    }
    std::memcpy(number_, value, n + 1);
    number_len_ = n;
    return true;
  }

  // Keeps one byte free and terminates the buffer after each character, so the logs and the
  // variable lookup can use it at any moment.
  bool add_char(char* buffer, std::size_t* length, std::size_t size, char ch) {
    if (*length + 1 >= size) {
      SCR_LOG("Token too long\n");
      return false;
    }
    buffer[(*length)++] = ch;
    buffer[*length] = '\0';
    return true;
  }

  bool push_to(WorkStack& stack, const char* text) {
    if (stack.push(text)) return true;
    SCR_LOG("Expression too complex (stack full)\n");
    return false;
  }

  // An empty buffer is not an error: in "(2+3)*4" the operand before "*" has already gone to
  // output_.
  bool push_number() { return number_len_ == 0 || push_to(output_, number_); }

  bool move_operator() {
    char entry[kTokenSize];
    return ops_.pop(entry) && push_to(output_, entry);
  }

  // Clearing the buffer separates the operands; without it the digits of "12+3" would run together
  // as 123.
  bool push_operator(char ch) {
    const char text[2] = {ch, '\0'};
    clear_number();
    state_ = 0;
    return push_to(ops_, text);
  }

  void clear_number() {
    number_[0] = '\0';
    number_len_ = 0;
  }
  void clear_name() {
    name_[0] = '\0';
    name_len_ = 0;
    collecting_ = false;
  }

  int slot_;
  int context_;
  char number_[kTokenSize] = {};
  std::size_t number_len_ = 0;
  char name_[kNameSize] = {};
  std::size_t name_len_ = 0;
  bool collecting_ = false;
  int state_ = 0;  // 0 an operand may begin, 1 after a digit, point or ")", -1 after a sign
  WorkStack output_;
  WorkStack ops_;
};

enum Comparison { kEQ, kLE, kGE, kNE, kGR, kLS };

// The text is compared as a prefix, so a two-character operator must stand before its
// one-character beginning: with ">" ahead of ">=", "x >= 5" would split in the wrong place.
struct ComparisonOperator {
  const char* text;
  Comparison comparison;
};

// Tried in this order at every position of the left operand.
constexpr ComparisonOperator kComparisons[] = {
    {"==", kEQ}, {"<=", kLE}, {"=<", kLE}, {">=", kGE}, {"=>", kGE}, {"!=", kNE}, {">", kGR},
    {"<", kLS},  {"EQ", kEQ}, {"LE", kLE}, {"GE", kGE}, {"NE", kNE}, {"GR", kGR}, {"LS", kLS},
};

// Appends [begin, begin + n) to out (2048 bytes) unless the result would pass
// 2047 characters.
bool append_text(char* out, std::size_t* length, const char* begin, std::size_t n) {
  // Equality is refused too, because the terminating zero byte needs the last place. A refused
  // piece leaves out unchanged.
  if (*length + n >= kStringResultSize) {
    SCR_LOG("String expression too long\n");
    return false;
  }
  std::memcpy(out + *length, begin, n);
  *length += n;
  out[*length] = '\0';
  return true;
}

}  // namespace

// Leaves out empty on failure. The added parentheses make the final ")" move out all pending
// operators, so the scan needs no separate end step for them.
int scr_eval_value(const char* text, PostfixList* postfix, int slot, int context, char* out) {
  out[0] = '\0';
  std::size_t length = std::strlen(text);
  // Checked before the wrapping, since a truncated copy would lose its closing parenthesis.
  if (length > kMaxExpression) {
    SCR_LOG("Expression too long (%zu characters)\n", length);
    return -1;
  }
  char wrapped[kMaxExpression + 3];
  std::snprintf(wrapped, sizeof wrapped, "(%s)", text);
  ValueScan scan(slot, context);
  return scan.run(wrapped, postfix, out) ? 0 : -1;
}

// Pushes operands and replaces the top two by their result at each operator. For 2 3 4 * + it
// computes 12.000000, then 14.000000. The list is used up in the process.
int scr_eval_postfix(PostfixList* postfix, char* out) {
  WorkStack values;
  double result = 0.0;
  char entry[kTokenSize];
  while (postfix->pop(entry)) {
    if (is_operand(entry)) {
      if (!values.push(entry)) {
        SCR_LOG("Expression too complex (stack full)\n");
        return -1;
      }
      continue;
    }
    char right[kTokenSize];
    char left[kTokenSize];
    // The right operand was pushed last and comes off first; swapping the two would turn 8-3 into
    // 3-8.
    if (!values.pop(right) || !values.pop(left)) return -1;
    double a = std::strtod(left, nullptr);
    double b = std::strtod(right, nullptr);
    switch (entry[0]) {
      case '*': result = a * b; break;
      case '+': result = a + b; break;
      case '-': result = a - b; break;
      case '/':
        if (b == 0.0) {
          SCR_LOG("Division by zero\n");
          return -1;
        }
        result = a / b;
        break;
      default: break;
    }
    char text[kTokenSize];
    // Intermediate results are kept as text with six decimals, so 1/3*3 gives 0.999999. The length
    // check is needed because a large double can print as several hundred digits.
    int n = std::snprintf(text, sizeof text, "%f", result);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) {
      SCR_LOG("Result too long\n");
      return -1;
    }
    if (!values.push(text)) return -1;
  }
  char top[kTokenSize];
  if (!values.pop(top)) return -1;
  // A lone operand is returned as it was written: "5" stays "5", not "5.000000".
  std::memcpy(out, top, kTokenSize);
  SCR_LOG("Result = %s\n", out);
  return 0;
}

// Returns 0 when the condition holds, 1 when it does not and -1 on an error, so a caller must not
// use the result as a truth value.
int scr_eval_condition(int slot, int context, const char* text) {
  const char* start = skip_blanks(text);
  if (*start == '\0') {
    SCR_LOG("if: syntax error\n");
    return -1;
  }
  const ComparisonOperator* found = nullptr;
  const char* at = start;
  for (; *at != '\0' && found == nullptr; ++at) {
    // The leftmost match wins, even inside a word: "AGE > 5" is split at "GE".
    for (const ComparisonOperator& op : kComparisons) {
      if (std::strncmp(at, op.text, std::strlen(op.text)) == 0) {
        found = &op;
        break;
      }
    }
    // Leaves before the loop's increment, so that at still points to the operator. The left
    // operand ends there and the right one starts just behind it.
    if (found != nullptr) break;
  }
  if (found == nullptr) {
    SCR_LOG("if: syntax error\n");
    return -1;
  }
  char left[kResultSize];
  if (!copy_span(start, at, left, sizeof left)) {
    SCR_LOG("if: syntax error\n");
    return -1;
  }
  SCR_LOG("LEFT OK %s\n", left);
  char left_value[kResultSize];
  PostfixList left_postfix;
  if (scr_eval_value(left, &left_postfix, slot, context, left_value) != 0) {
    SCR_LOG("1: Data Formura Edit Error\n");
    return -1;
  }
  const char* rest = at + std::strlen(found->text);
  SCR_LOG("DATA = %s\n", rest);
  rest = skip_blanks(rest);
  const char* then = rest;
  // The right operand runs up to the first "then" or "THEN"; mixed case is not recognised, and a
  // missing keyword is an error.
  while (*then != '\0' && std::strncmp(then, "then", 4) != 0 && std::strncmp(then, "THEN", 4) != 0) {
    ++then;
  }
  if (*then == '\0') {
    SCR_LOG("if: 2 syntax error\n");
    return -1;
  }
  char right[kResultSize];
  copy_span(rest, then, right, sizeof right);
  SCR_LOG("RIGHT OK %s\n", right);
  SCR_LOG("LEFT  OPERAND = %s\n", left_value);
  SCR_LOG("RIGHT OPERAND = %s\n", right);
  char right_value[kResultSize];
  PostfixList right_postfix;
  if (scr_eval_value(right, &right_postfix, slot, context, right_value) != 0) {
    SCR_LOG("2: Data Formura Edit Error\n");
    return -1;
  }
  // The comparison is exact, on values that may already be rounded to six decimals: 1/3*3 == 1 is
  // false.
  double l = std::strtod(left_value, nullptr);
  double r = std::strtod(right_value, nullptr);
  SCR_LOG("data1 = %f, data2 = %f\n", l, r);
  int result = 1;
  switch (found->comparison) {
    case kEQ: result = l == r ? 0 : 1; SCR_LOG("EQ: %d\n", result); break;
    case kLE: result = l <= r ? 0 : 1; SCR_LOG("LE: %d\n", result); break;
    case kGE: result = l >= r ? 0 : 1; SCR_LOG("GE: %d\n", result); break;
    case kNE: result = l != r ? 0 : 1; SCR_LOG("NE: %d\n", result); break;
    case kGR: result = l > r ? 0 : 1; SCR_LOG("GR: %d\n", result); break;
    case kLS: result = l < r ? 0 : 1; SCR_LOG("LS: %d\n", result); break;
  }
  return result;
}

// Joins quoted texts and string variables separated by "+": with x holding cd, "ab" + x gives
// abcd. Blank text gives an empty result and 0. After an error out may hold the pieces joined so
// far.
int scr_eval_string(int slot, int context, const char* text, char* out) {
  out[0] = '\0';
  std::size_t length = 0;
  const char* p = text;
  for (;;) {
    p = skip_blanks(p);
    if (*p == '\0') break;
    if (*p == '"') {
      // The next quote closes the text, as there is no escape for a quote inside it. An empty pair
      // adds nothing.
      const char* close = std::strchr(p + 1, '"');
      if (close == nullptr) {
        SCR_LOG("Expression not valid\n");
        return -1;
      }
      if (!append_text(out, &length, p + 1, static_cast<std::size_t>(close - p - 1))) return -1;
      p = skip_blanks(close + 1);
      if (*p == '\0') {
        SCR_LOG("p1\n");
        break;
      }
      if (*p != '+') {
        SCR_LOG("String expression error\n");
        return -1;
      }
      SCR_LOG("p2\n");
      // After the plus the loop starts again, and the end of the text is accepted there, so a
      // trailing "+" is not an error.
      ++p;
      continue;
    }
    // A variable name ends only at a blank or the end of the text, so a "+" after it needs a blank
    // before it; "x+y" is looked up as one name.
    const char* end = p;
    while (*end != '\0' && !is_blank(*end)) ++end;
    char name[kValueSize];
    char value[kValueSize];
    bool fits = copy_span(p, end, name, sizeof name);
    SCR_LOG("String value = (%s)\n", name);
    // A name too long for the buffer fails in the same way as an unknown one.
    if (!fits || scr_var_get(slot, context, kTypeString, name, value) != 0) {
      SCR_LOG("referenced value %s before initializing\n", name);
      return -1;
    }
    if (!append_text(out, &length, value, std::strlen(value))) return -1;
    p = skip_blanks(end);
    if (*p == '\0') break;
    if (*p != '+') {
      SCR_LOG("String expression error\n");
      return -1;
    }
    ++p;
  }
  SCR_LOG("Result of String expression = (%s)\n", out);
  return 0;
}

}  // namespace macroeng
