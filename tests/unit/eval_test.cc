/*
 * Checks evaluate() in three ways: a table of expressions with exact results and messages, inputs
 * nested far too deeply, and random arithmetic compared with a reference. The table test rebuilds
 * the expected stderr text from a message format and the expression, then compares it whole. The
 * random test has a generator write each expression and compute its value in the same pass, so no
 * second parser is needed. exit_status is global and evaluate() can change it, so the table test
 * restores it after each row.
 */
#include "eval/eval.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "stderr_capture.h"
#include "support/diagnostics.h"

namespace {

// Message formats, as reported with the expression in place of %s.
const char* const div_zero = "divide by zero in eval: %s";
const char* const mod_zero = "modulo by zero in eval: %s";
const char* const neg_exp = "negative exponent in eval: %s";
// Reported where an operand is missing, as in "1 +" or "()", and also when the very first term is
// unreadable: "a" gives this message, while "1 + a" gives bad_input.
const char* const syntax = "bad expression in eval: %s";
const char* const no_right = "bad expression in eval (missing right parenthesis): %s";
const char* const bad_input = "bad expression in eval (bad input): %s";
// A complete expression was read but tokens remain. "08" lands here because the octal number ends
// before the 8.
const char* const excess = "bad expression in eval (excess input): %s";
// CaseTable recognises this message by its pointer, so rows must use this constant and not a
// literal with the same text.
const char* const bad_op = "invalid operator in eval: %s";
const char* const too_deep = "bad expression in eval (nested too deeply): %s";

// A complete output line, unlike the formats above, which get their prefix and newline in
// CaseTable.
const char* const equal_warning = "qz: Warning: recommend ==, not =, for equality operator\n";

struct eval_case {
  const char* expr;
  int32_t value;       // expected when error is null
  const char* error;   // message format, or null for success
  int equal_warnings;  // "=" warnings expected before the result
};

// Unary minus binds tighter than **, so "-2 ** 2" is 4, and ** groups to the right, so "2 ** 3 **
// 2" is 2 ** 9 = 512. A shift by -1 is masked to 31. A division error dropped by || or && also
// stops reading its operand: in "1 || 1 / 0 + 1" the "+ 1" is left over and reported as excess
// input. "1 = 1 / 0" expects no "=" warning, because the right side fails first.
const eval_case cases[] = {
    // Wrap-around and the two trapping quotients
    {"2147483647 + 1", INT32_MIN, nullptr, 0},
    {"4294967296", 0, nullptr, 0},
    {"-2147483648 / -1", INT32_MIN, nullptr, 0},
    {"-2147483648 % -1", 0, nullptr, 0},
    {"-2147483648 * -1", INT32_MIN, nullptr, 0},
    {"65536 * 65536", 0, nullptr, 0},
    {"-(-2147483648)", INT32_MIN, nullptr, 0},
    // Truncating division
    {"-7 / 2", -3, nullptr, 0},
    {"-7 % 2", -1, nullptr, 0},
    {"7 % -2", 1, nullptr, 0},
    {"7 / -1", -7, nullptr, 0},
    // Shifts: count masked to five bits, right shift arithmetic
    {"1 << 32", 1, nullptr, 0},
    {"1 << 33", 2, nullptr, 0},
    {"1 << -1", INT32_MIN, nullptr, 0},
    {"-1 >> 31", -1, nullptr, 0},
    {"-8 >> 1", -4, nullptr, 0},
    {"-1 >> 4", -1, nullptr, 0},
    {"2147483647 >> 30", 1, nullptr, 0},
    {"-2147483648 >> 32", INT32_MIN, nullptr, 0},
    // Radix prefixes
    {"0x1F", 31, nullptr, 0},
    {"0X1f", 31, nullptr, 0},
    {"0b101", 5, nullptr, 0},
    {"0r36:zZ", 1295, nullptr, 0},
    {"017", 15, nullptr, 0},
    {"0r1:0111", 3, nullptr, 0},
    {"0r2:101", 5, nullptr, 0},
    {"0x", 0, nullptr, 0},
    {"0", 0, nullptr, 0},
    {"0xffffffff", -1, nullptr, 0},
    {"08", 0, excess, 0},
    {"0b2", 0, excess, 0},
    {"0r1:01101", 0, excess, 0},
    {"0r37:1", 0, syntax, 0},
    {"0r0:1", 0, syntax, 0},
    {"0r:1", 0, syntax, 0},
    {"0r10", 0, syntax, 0},
    {"0r100:1", 0, syntax, 0},
    {"1 + 0r37:1", 0, bad_input, 0},
    {"1 + 0r10", 0, bad_input, 0},
    // Invalid operators and unary chains
    {"1 += 2", 0, bad_op, 0},
    {"1++", 0, bad_op, 0},
    {"--1", 0, bad_op, 0},
    {"1 -= 1", 0, bad_op, 0},
    {"1 <<= 1", 0, bad_op, 0},
    {"1 >>= 1", 0, bad_op, 0},
    {"1 &= 1", 0, bad_op, 0},
    {"1 |= 1", 0, bad_op, 0},
    {"1 ^= 1", 0, bad_op, 0},
    {"1 *= 1", 0, bad_op, 0},
    {"1 /= 1", 0, bad_op, 0},
    {"1 %= 1", 0, bad_op, 0},
    {"- -1", 1, nullptr, 0},
    {"1 - -1", 2, nullptr, 0},
    {"!!5", 1, nullptr, 0},
    {"~0", -1, nullptr, 0},
    {"+3", 3, nullptr, 0},
    {"!0", 1, nullptr, 0},
    {"(1 += 2)", 0, no_right, 0},
    // Equality, comparison and the "=" warning
    {"1 = 1", 1, nullptr, 1},
    {"1 = 2 = 0", 1, nullptr, 2},
    {"1 == 1", 1, nullptr, 0},
    {"1 != 1", 0, nullptr, 0},
    {"1 < 2 < 3", 1, nullptr, 0},
    {"3 > 2 > 1", 0, nullptr, 0},
    {"-1 < 0", 1, nullptr, 0},
    {"2 >= 2", 1, nullptr, 0},
    {"2 <= 1", 0, nullptr, 0},
    {"1 = 1 / 0", 0, div_zero, 0},
    // Power
    {"0 ** 0", 0, div_zero, 0},
    {"0 ** 1", 0, nullptr, 0},
    {"2 ** -1", 0, neg_exp, 0},
    {"(-2) ** 3", -8, nullptr, 0},
    {"-2 ** 2", 4, nullptr, 0},
    {"2 ** 3 ** 2", 512, nullptr, 0},
    {"2 ** 31", INT32_MIN, nullptr, 0},
    {"2 ** 32", 0, nullptr, 0},
    {"3 ** 0", 1, nullptr, 0},
    {"-1 ** 2147483647", -1, nullptr, 0},
    {"7 % 0", 0, mod_zero, 0},
    {"7 / 0", 0, div_zero, 0},
    // Precedence
    {"1 + 2 * 3", 7, nullptr, 0},
    {"(1 + 2) * 3", 9, nullptr, 0},
    {"1 | 6 & 3", 3, nullptr, 0},
    {"1 ^ 3 | 4", 6, nullptr, 0},
    {"1 << 2 + 1", 8, nullptr, 0},
    {"1 + 1 == 2", 1, nullptr, 0},
    {"6 & 3 == 3", 0, nullptr, 0},
    {"1 || 0 && 0", 1, nullptr, 0},
    {"10 - 3 - 2", 5, nullptr, 0},
    {"2 * 3 % 4", 2, nullptr, 0},
    {"5 && 7", 1, nullptr, 0},
    // Dropped errors of the logical levels
    {"1 || 1 / 0", 1, nullptr, 0},
    {"0 && 1 / 0", 0, nullptr, 0},
    {"1 && 1 / 0", 0, div_zero, 0},
    {"0 || 1 / 0", 0, div_zero, 0},
    {"1 || 0 ** 0", 1, nullptr, 0},
    {"0 && 2 ** -1", 0, nullptr, 0},
    {"0 && 1 % 0 || 5", 1, nullptr, 0},
    {"1 || 1 / 0 + 1", 0, excess, 0},
    {"1 || (1 / 0)", 0, excess, 0},
    {"1 || (", 0, syntax, 0},
    {"0 && 1 +", 0, syntax, 0},
    // Syntax, bad input, excess input
    {"", 0, syntax, 0},
    {"   ", 0, syntax, 0},
    {"(", 0, syntax, 0},
    {"1 +", 0, syntax, 0},
    {"1 2", 0, excess, 0},
    {"1 )", 0, excess, 0},
    {"1 a", 0, bad_input, 0},
    {"a", 0, syntax, 0},
    {"1 + a", 0, bad_input, 0},
    {"(1", 0, no_right, 0},
    {"(1 2)", 0, no_right, 0},
    {"(1 a", 0, bad_input, 0},
    {"()", 0, syntax, 0},
    {"1 * * 2", 0, syntax, 0},
    {"  3  ", 3, nullptr, 0},
    {"\t(\n1\r)\v\f", 1, nullptr, 0},
};

TEST(Evaluate, CaseTable) {
  for (const eval_case& c : cases) {
    SCOPED_TRACE(c.expr);
    int saved_status = exit_status;
    // No row expects 12345, so a success that stored nothing would be noticed.
    int32_t value = 12345;
    bool failed = false;
    std::string err = capture_stderr([&] { failed = evaluate(c.expr, &value); });
    std::string want;
    // The "=" warnings are printed during evaluation and so come before an error line; "1 = 2 = 0"
    // expects two of them.
    for (int i = 0; i < c.equal_warnings; ++i) want += equal_warning;
    if (c.error) {
      char line[512];
      snprintf(line, sizeof line, c.error, c.expr);
      want += std::string("qz: ") + line + "\n";
      EXPECT_TRUE(failed);
      // Only an invalid operator sets the exit status to 1; the other errors must leave it as it
      // was.
      EXPECT_EQ(exit_status, c.error == bad_op ? 1 : saved_status);
    } else {
      EXPECT_FALSE(failed);
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(err, want);
    exit_status = saved_status;
  }
}

TEST(Evaluate, DeepNestingIsRefusedNotACrash) {
  // Moderate nesting works; pathological nesting is refused with a message.
  std::string ok = std::string(200, '(') + "1" + std::string(200, ')');
  int32_t value = 0;
  EXPECT_FALSE(evaluate(ok.c_str(), &value));
  EXPECT_EQ(value, 1);
  // Turning the odd positions into '~' gives 250 pairs of "-~" before the 1, so that no two minus
  // signs touch.
  std::string ok_unary = std::string(500, '-') + "1";  // "--" is an invalid operator
  for (size_t i = 1; i < ok_unary.size(); i += 2) ok_unary[i] = '~';
  EXPECT_FALSE(evaluate(ok_unary.c_str(), &value));

  // Three ways to nest: parentheses, a unary chain, and a power chain, which adds a level at each
  // "**" because the operator groups to the right. The last is built by a lambda called on the
  // spot.
  for (std::string deep : {std::string(1000000, '(') + "1", std::string(1000000, '~') + "1", [] {
                             std::string s = "2";
                             for (int i = 0; i < 200000; ++i) s += "**1";
                             return s;
                           }()}) {
    bool failed = false;
    std::string err = capture_stderr([&] { failed = evaluate(deep.c_str(), &value); });
    EXPECT_TRUE(failed);
    // Only the start is compared, since the message goes on to repeat the huge expression. rfind
    // with position 0 tests for a prefix without searching further.
    EXPECT_EQ(err.rfind("qz: bad expression in eval (nested too deeply): ", 0), 0u);
  }
}

// ---------------------------------------------------------------------------
// Random expressions of + - * checked against 64-bit arithmetic reduced to
// 32 bits.  Flat chains test precedence and left grouping; nested ones test
// parentheses and unary minus.

struct generator {
  // All draws come from this one state, so adding, removing or reordering a draw changes the
  // expressions that follow.
  std::mt19937 rng{20240607};  // fixed seed: the same expressions every run

  // A quarter of the numbers are single digits, a quarter lie below 100000, and half are full
  // 32-bit patterns, negative ones included, to make wrap-around common.
  int32_t pick_number() {
    switch (rng() % 4) {
      case 0:
        return static_cast<int32_t>(rng() % 10);
      case 1:
        return static_cast<int32_t>(rng() % 100000);
      default:
        return static_cast<int32_t>(rng());
    }
  }

  // A literal for v in a random radix; negative values go through unary minus.
  std::string literal(int32_t v, uint64_t* out) {
    // Negating in unsigned arithmetic keeps INT32_MIN defined: its magnitude 2147483648 does not
    // fit in int32_t.
    uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    *out = v < 0 ? 0 - static_cast<uint64_t>(m) : m;
    char buf[64];
    // The same value in decimal, hexadecimal or octal: 31 becomes "31", "0x1f" or "037".
    switch (rng() % 3) {
      case 0:
        snprintf(buf, sizeof buf, "%u", m);
        break;
      case 1:
        snprintf(buf, sizeof buf, "0x%x", m);
        break;
      default:
        snprintf(buf, sizeof buf, "0%o", m);
        break;
    }
    return (v < 0 ? "-" : "") + std::string(buf);
  }

  // A product chain, reference value in *out.
  std::string product(int depth, uint64_t* out) {
    std::string text = operand(depth, out);
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
      uint64_t v;
      text += " * " + operand(depth, &v);
      *out *= v;
    }
    return text;
  }

  // One to four products, folded into *out from left to right as evaluate() must group them: 10 -
  // 3 - 2 is 5, not 9.
  std::string sum(int depth, uint64_t* out) {
    std::string text = product(depth, out);
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
      uint64_t v;
      bool plus = rng() % 2;
      // The blanks matter: a negative literal after a minus gives "1 - -1", whereas "--" would be
      // refused as an invalid operator.
      text += (plus ? " + " : " - ") + product(depth, &v);
      *out = plus ? *out + v : *out - v;
    }
    return text;
  }

  // Roughly one operand in three is a parenthesised sum one level shallower, and half of those are
  // negated. At depth 0 only literals remain, which ends the recursion between sum, product and
  // operand.
  std::string operand(int depth, uint64_t* out) {
    if (depth > 0 && rng() % 3 == 0) {
      std::string inner = sum(depth - 1, out);
      if (rng() % 2) {
        *out = 0 - *out;
        return "-(" + inner + ")";
      }
      return "(" + inner + ")";
    }
    return literal(pick_number(), out);
  }
};

// Addition, subtraction and multiplication give the same low 32 bits whether the wrap happens at
// each step or once at the end, so the 64-bit value can be reduced last. This does not hold for
// division, which is why the generator leaves it out.
TEST(Evaluate, MatchesWideReferenceOnRandomArithmetic) {
  generator gen;
  for (int i = 0; i < 5000; ++i) {
    uint64_t want = 0;
    std::string expr = gen.sum(3, &want);
    int32_t got = 0;
    // ASSERT stops at the first mismatch and prints the expression, which can then be tried as a
    // row of the case table.
    ASSERT_FALSE(evaluate(expr.c_str(), &got)) << expr;
    ASSERT_EQ(got, static_cast<int32_t>(static_cast<uint32_t>(want))) << expr;
  }
}

}  // namespace
