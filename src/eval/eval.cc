// Integer expression evaluator of the eval builtin: a recursive-descent parser
// over a scanner that can put back one token.
//
// Every value is a 32-bit two's-complement integer.  Arithmetic is done on
// uint32_t and converted back, so overflow wraps instead of being undefined,
// and the two quotients that trap on hardware (INT_MIN / -1, INT_MIN % -1) are
// special-cased.  The scanner state is module-wide: evaluate is not
// re-entrant, and nothing it calls evaluates again.
#include "eval/eval.h"

#include <cstddef>

#include "support/c_locale.h"
#include "support/diagnostics.h"
#include "support/settings.h"
#include "support/stack_guard.h"

namespace {

// ===========================================================================
// Tokens and error codes

enum eval_token {
  tok_error,
  tok_badop,  // assignment and increment forms, recognised only to be rejected
  tok_plus,
  tok_minus,
  tok_exp,
  tok_times,
  tok_divide,
  tok_modulo,
  tok_assign,
  tok_eq,
  tok_noteq,
  tok_gt,
  tok_gteq,
  tok_ls,
  tok_lseq,
  tok_lshift,
  tok_rshift,
  tok_lnot,
  tok_land,
  tok_lor,
  tok_not,
  tok_and,
  tok_or,
  tok_xor,
  tok_left,
  tok_right,
  tok_number,
  tok_eotext,
};

enum eval_error {
  no_error,
  divide_zero,
  modulo_zero,
  negative_exponent,
  syntax_error,
  missing_right,
  unknown_input,
  excess_input,
  invalid_operator,
  too_deep,  // our own guard against stack exhaustion, see eval_depth_limit
  error_code_count,
};

// Indexed by eval_error; entry 0 is never reported.
const char* const error_messages[] = {
    nullptr,
    "divide by zero in eval: %s",
    "modulo by zero in eval: %s",
    "negative exponent in eval: %s",
    "bad expression in eval: %s",
    "bad expression in eval (missing right parenthesis): %s",
    "bad expression in eval (bad input): %s",
    "bad expression in eval (excess input): %s",
    "invalid operator in eval: %s",
    "bad expression in eval (nested too deeply): %s",
};
static_assert(sizeof error_messages / sizeof error_messages[0] == error_code_count,
              "one message per error code");

// Parentheses, unary operators and "**" recurse.  A pathological expression
// (a megabyte of "(") would otherwise overflow the stack; no real expression
// comes near this depth.
constexpr int eval_depth_limit = 1000;
// A level takes about half a kilobyte, so the limit needs half a megabyte: on
// a smaller stack (or at the end of deep macro nesting) the stack left is the
// bound.  This much stays for the innermost level and the way back.
constexpr size_t eval_stack_reserve = 32 * 1024;

struct scan_state {
  const char* text;        // the whole expression, for messages
  const char* cursor;      // where the next token is read
  const char* last_start;  // start of the last token, for unscan_eval_token
  int depth;               // current recursion depth of the nesting levels
};

scan_state scan;

// ===========================================================================
// Scanner

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Value of a digit or letter in radixes up to 36; 36 for anything else, which
// is never below a radix.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 36;
}

void start_eval_scan(const char* text) {
  scan.text = text;
  scan.cursor = text;
  scan.last_start = text;
  scan.depth = 0;
}

void unscan_eval_token() {
  scan.cursor = scan.last_start;
}

// Reads the digits of a number in the given radix from scan.cursor.
uint32_t scan_digits(int radix) {
  uint32_t value = 0;
  const char* p = scan.cursor;
  if (radix == 1) {
    // Unary: each "1" counts; leading zeros are allowed before the first "1".
    for (;; ++p) {
      if (*p == '1')
        ++value;
      else if (*p != '0' || value != 0)
        break;
    }
  } else {
    for (int d; (d = digit_value(*p)) < radix; ++p) value = value * radix + d;
  }
  scan.cursor = p;
  return value;
}

// Scans a number starting at a decimal digit; false for a malformed radix prefix.
bool scan_number(int32_t* value) {
  const char* p = scan.cursor;
  int radix = 10;
  if (*p == '0') {
    char c = p[1];
    if (c == 'x' || c == 'X') {
      radix = 16;
      p += 2;
    } else if (c == 'b' || c == 'B') {
      radix = 2;
      p += 2;
    } else if (c == 'r' || c == 'R') {
      p += 2;
      if (!is_digit(*p)) return false;
      radix = 0;
      while (is_digit(*p) && radix <= 36) radix = radix * 10 + (*p++ - '0');
      if (radix < 1 || radix > 36 || *p != ':') return false;
      ++p;
    } else {
      radix = 8;
      p += 1;
    }
  }
  scan.cursor = p;
  *value = static_cast<int32_t>(scan_digits(radix));
  return true;
}

// The token after an operator character c; looks at the next character and
// consumes it only where the token includes it.
eval_token scan_operator(char c) {
  char next = *scan.cursor;
  auto take = [](eval_token t) {
    ++scan.cursor;
    return t;
  };
  switch (c) {
    case '+':
      return next == '+' || next == '=' ? tok_badop : tok_plus;
    case '-':
      return next == '-' || next == '=' ? tok_badop : tok_minus;
    case '*':
      if (next == '*') return take(tok_exp);
      return next == '=' ? tok_badop : tok_times;
    case '/':
      return next == '=' ? tok_badop : tok_divide;
    case '%':
      return next == '=' ? tok_badop : tok_modulo;
    case '=':
      return next == '=' ? take(tok_eq) : tok_assign;
    case '!':
      return next == '=' ? take(tok_noteq) : tok_lnot;
    case '>':
      if (next == '=') return take(tok_gteq);
      if (next == '>') {
        ++scan.cursor;
        return *scan.cursor == '=' ? tok_badop : tok_rshift;
      }
      return tok_gt;
    case '<':
      if (next == '=') return take(tok_lseq);
      if (next == '<') {
        ++scan.cursor;
        return *scan.cursor == '=' ? tok_badop : tok_lshift;
      }
      return tok_ls;
    case '&':
      if (next == '&') return take(tok_land);
      return next == '=' ? tok_badop : tok_and;
    case '|':
      if (next == '|') return take(tok_lor);
      return next == '=' ? tok_badop : tok_or;
    case '^':
      return next == '=' ? tok_badop : tok_xor;
    case '~':
      return tok_not;
    case '(':
      return tok_left;
    case ')':
      return tok_right;
    default:
      return tok_error;
  }
}

// Next token; a number's value goes to *value.
eval_token scan_eval_token(int32_t* value) {
  while (is_c_space(*scan.cursor)) ++scan.cursor;
  scan.last_start = scan.cursor;
  char c = *scan.cursor;
  if (c == '\0') return tok_eotext;
  if (is_digit(c)) return scan_number(value) ? tok_number : tok_error;
  ++scan.cursor;
  return scan_operator(c);
}

// ===========================================================================
// Arithmetic that never traps

int32_t wrap(uint32_t v) {
  return static_cast<int32_t>(v);
}
uint32_t bits(int32_t v) {
  return static_cast<uint32_t>(v);
}

int32_t shift_left(int32_t v, int32_t count) {
  return wrap(bits(v) << (bits(count) & 31));
}

// Arithmetic shift written with logical shifts of the complement, so it does
// not depend on how the compiler shifts negative values.
int32_t shift_right(int32_t v, int32_t count) {
  unsigned n = bits(count) & 31;
  if (v < 0) return wrap(~(~bits(v) >> n));
  return wrap(bits(v) >> n);
}

int32_t power(int32_t base, int32_t exponent) {
  uint32_t result = 1, b = bits(base);
  for (uint32_t e = bits(exponent); e != 0; e >>= 1) {
    if (e & 1) result *= b;
    b *= b;
  }
  return wrap(result);
}

// ===========================================================================
// Two-operand levels
//
// Each level receives the first token of its operand, already read (with a
// number's value in *v1), and leaves the value in *v1.  The token that ends a
// level is put back, so the scan position always stands at the first token
// not consumed.

eval_error lor_term(eval_token et, int32_t* v1);
eval_error power_term(eval_token et, int32_t* v1);

using level_fn = eval_error (*)(eval_token, int32_t*);
using is_op_fn = bool (*)(eval_token);
using apply_fn = eval_error (*)(eval_token, int32_t*, int32_t);

// The common loop of the left-grouping levels: operand (op operand)*.
template <level_fn next, is_op_fn is_op, apply_fn apply>
eval_error binary_level(eval_token et, int32_t* v1) {
  eval_error er = next(et, v1);
  if (er != no_error) return er;
  int32_t v2 = 0;
  while (is_op(et = scan_eval_token(&v2))) {
    eval_token op = et;
    et = scan_eval_token(&v2);
    if (et == tok_error) return unknown_input;
    er = next(et, &v2);
    if (er != no_error) return er;
    er = apply(op, v1, v2);
    if (er != no_error) return er;
  }
  if (et == tok_error) return unknown_input;
  unscan_eval_token();
  return no_error;
}

// Multiplicative level.
bool is_mult_op(eval_token t) {
  return t == tok_times || t == tok_divide || t == tok_modulo;
}

eval_error apply_mult(eval_token op, int32_t* v1, int32_t v2) {
  switch (op) {
    case tok_times:
      *v1 = wrap(bits(*v1) * bits(v2));
      return no_error;
    case tok_divide:
      if (v2 == 0) return divide_zero;
      *v1 = v2 == -1 ? wrap(0u - bits(*v1)) : *v1 / v2;
      return no_error;
    case tok_modulo:
      if (v2 == 0) return modulo_zero;
      *v1 = v2 == -1 ? 0 : *v1 % v2;
      return no_error;
    default:
      internal_error("INTERNAL ERROR: bad operator in mult_term ()");
  }
}

eval_error power_term(eval_token et, int32_t* v1);
eval_error mult_term(eval_token et, int32_t* v1) {
  return binary_level<power_term, is_mult_op, apply_mult>(et, v1);
}

// Additive level.
bool is_sum_op(eval_token t) {
  return t == tok_plus || t == tok_minus;
}

eval_error apply_sum(eval_token op, int32_t* v1, int32_t v2) {
  *v1 = op == tok_plus ? wrap(bits(*v1) + bits(v2)) : wrap(bits(*v1) - bits(v2));
  return no_error;
}

eval_error sum_term(eval_token et, int32_t* v1) {
  return binary_level<mult_term, is_sum_op, apply_sum>(et, v1);
}

// Shift level.
bool is_shift_op(eval_token t) {
  return t == tok_lshift || t == tok_rshift;
}

eval_error apply_shift(eval_token op, int32_t* v1, int32_t v2) {
  switch (op) {
    case tok_lshift:
      *v1 = shift_left(*v1, v2);
      return no_error;
    case tok_rshift:
      *v1 = shift_right(*v1, v2);
      return no_error;
    default:
      internal_error("INTERNAL ERROR: bad shift operator in shift_term ()");
  }
}

eval_error shift_term(eval_token et, int32_t* v1) {
  return binary_level<sum_term, is_shift_op, apply_shift>(et, v1);
}

// Comparison level: "1 < 2 < 3" compares 1 with 3.
bool is_cmp_op(eval_token t) {
  return t == tok_gt || t == tok_gteq || t == tok_ls || t == tok_lseq;
}

eval_error apply_cmp(eval_token op, int32_t* v1, int32_t v2) {
  switch (op) {
    case tok_gt:
      *v1 = *v1 > v2;
      return no_error;
    case tok_gteq:
      *v1 = *v1 >= v2;
      return no_error;
    case tok_ls:
      *v1 = *v1 < v2;
      return no_error;
    case tok_lseq:
      *v1 = *v1 <= v2;
      return no_error;
    default:
      internal_error("INTERNAL ERROR: bad comparison operator in cmp_term ()");
  }
}

eval_error cmp_term(eval_token et, int32_t* v1) {
  return binary_level<shift_term, is_cmp_op, apply_cmp>(et, v1);
}

// Equality level; a lone "=" is taken for "==" with a warning, given only
// once the right operand parsed cleanly.
bool is_equal_op(eval_token t) {
  return t == tok_eq || t == tok_noteq || t == tok_assign;
}

eval_error apply_equal(eval_token op, int32_t* v1, int32_t v2) {
  if (op == tok_assign)
    report_error(warning_severity, 0, "Warning: recommend ==, not =, for equality operator");
  *v1 = op == tok_noteq ? *v1 != v2 : *v1 == v2;
  return no_error;
}

eval_error equal_term(eval_token et, int32_t* v1) {
  return binary_level<cmp_term, is_equal_op, apply_equal>(et, v1);
}

// Bitwise levels.
bool is_and_op(eval_token t) {
  return t == tok_and;
}
bool is_xor_op(eval_token t) {
  return t == tok_xor;
}
bool is_or_op(eval_token t) {
  return t == tok_or;
}

eval_error apply_and(eval_token, int32_t* v1, int32_t v2) {
  *v1 &= v2;
  return no_error;
}
eval_error apply_xor(eval_token, int32_t* v1, int32_t v2) {
  *v1 ^= v2;
  return no_error;
}
eval_error apply_or(eval_token, int32_t* v1, int32_t v2) {
  *v1 |= v2;
  return no_error;
}

eval_error bitand_term(eval_token et, int32_t* v1) {
  return binary_level<equal_term, is_and_op, apply_and>(et, v1);
}
eval_error bitxor_term(eval_token et, int32_t* v1) {
  return binary_level<bitand_term, is_xor_op, apply_xor>(et, v1);
}
eval_error bitor_term(eval_token et, int32_t* v1) {
  return binary_level<bitxor_term, is_or_op, apply_or>(et, v1);
}

// ===========================================================================
// Logical levels
//
// Both operands are always parsed.  An arithmetic error (codes 1 to 3) in a
// right operand whose value cannot matter is dropped, and the level goes on
// from wherever the failed operand stopped reading.

bool is_droppable(eval_error er) {
  return er == divide_zero || er == modulo_zero || er == negative_exponent;
}

// Shared loop of "&&" (is_or false) and "||" (is_or true).
template <level_fn next, eval_token op_token, bool is_or>
eval_error logical_level(eval_token et, int32_t* v1) {
  eval_error er = next(et, v1);
  if (er != no_error) return er;
  int32_t v2 = 0;
  while ((et = scan_eval_token(&v2)) == op_token) {
    et = scan_eval_token(&v2);
    if (et == tok_error) return unknown_input;
    er = next(et, &v2);
    bool decided = is_or ? *v1 != 0 : *v1 == 0;
    if (er == no_error)
      *v1 = is_or ? (*v1 != 0 || v2 != 0) : (*v1 != 0 && v2 != 0);
    else if (decided && is_droppable(er))
      *v1 = is_or ? 1 : 0;
    else
      return er;
  }
  if (et == tok_error) return unknown_input;
  unscan_eval_token();
  return no_error;
}

eval_error land_term(eval_token et, int32_t* v1) {
  return logical_level<bitor_term, tok_land, false>(et, v1);
}

eval_error lor_term(eval_token et, int32_t* v1) {
  return logical_level<land_term, tok_lor, true>(et, v1);
}

// ===========================================================================
// Power, unary and primary levels

eval_error primary_term(eval_token et, int32_t* v1);

// Counts one level of nesting; false when the guard is hit.
bool enter_nesting() {
  return ++scan.depth <= eval_depth_limit && stack_bytes_left() > eval_stack_reserve;
}

eval_error prefix_term(eval_token et, int32_t* v1) {
  if (et != tok_plus && et != tok_minus && et != tok_not && et != tok_lnot)
    return primary_term(et, v1);
  eval_token op = et;
  et = scan_eval_token(v1);
  if (et == tok_error) return unknown_input;
  if (!enter_nesting()) return too_deep;
  eval_error er = prefix_term(et, v1);
  --scan.depth;
  if (er != no_error) return er;
  switch (op) {
    case tok_minus:
      *v1 = wrap(0u - bits(*v1));
      break;
    case tok_not:
      *v1 = ~*v1;
      break;
    case tok_lnot:
      *v1 = *v1 == 0;
      break;
    default:
      break;
  }
  return no_error;
}

// "**" groups to the right through the recursion on the exponent.
eval_error power_term(eval_token et, int32_t* v1) {
  eval_error er = prefix_term(et, v1);
  if (er != no_error) return er;
  int32_t v2 = 0;
  while ((et = scan_eval_token(&v2)) == tok_exp) {
    et = scan_eval_token(&v2);
    if (et == tok_error) return unknown_input;
    if (!enter_nesting()) return too_deep;
    er = power_term(et, &v2);
    --scan.depth;
    if (er != no_error) return er;
    if (v2 < 0) return negative_exponent;
    if (*v1 == 0 && v2 == 0) return divide_zero;
    *v1 = power(*v1, v2);
  }
  if (et == tok_error) return unknown_input;
  unscan_eval_token();
  return no_error;
}

eval_error primary_term(eval_token et, int32_t* v1) {
  switch (et) {
    case tok_left: {
      et = scan_eval_token(v1);
      if (et == tok_error) return unknown_input;
      if (!enter_nesting()) return too_deep;
      eval_error er = lor_term(et, v1);
      --scan.depth;
      if (er != no_error) return er;
      int32_t ignored = 0;
      et = scan_eval_token(&ignored);
      if (et == tok_error) return unknown_input;
      return et == tok_right ? no_error : missing_right;
    }
    case tok_number:
      return no_error;
    case tok_badop:
      return invalid_operator;
    default:
      return syntax_error;
  }
}

}  // namespace

// ===========================================================================
// Entry point

bool evaluate(const char* expr, int32_t* value) {
  start_eval_scan(expr);
  int32_t v = 0;
  eval_token et = scan_eval_token(&v);
  // The first token is not tested for the error kind: an unrecognised first
  // character is a syntax error, not bad input.
  eval_error er = lor_term(et, &v);
  if (er == no_error && *scan.cursor != '\0') {
    int32_t ignored = 0;
    er = scan_eval_token(&ignored) == tok_badop ? invalid_operator : excess_input;
  }
  if (er == no_error) {
    *value = v;
    return false;
  }
  if (er < no_error || er >= error_code_count)
    internal_error("INTERNAL ERROR: bad error code in evaluate ()");
  report_error(warning_severity, 0, error_messages[er], expr);
  if (er == invalid_operator) exit_status = 1;
  return true;
}
