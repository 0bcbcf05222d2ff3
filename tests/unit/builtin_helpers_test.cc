/*
 * Checks the helpers that builtins share: integer parsing, argument counts, table lookup, the
 * placeholder handler and the warnings about sequences in macro definitions. Rows of a case table
 * are fed to a helper inside capture_stderr, so that its result and the exact text it prints are
 * compared together. The helpers take the builtin's name from a token, which text_token builds.
 * `quiet`, the symbol table and the sequence pattern are global, so a test that changes the first
 * or last of them puts it back for the tests that follow.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/builtin.h"
#include "stderr_capture.h"
#include "support/settings.h"

namespace {

token_data text_token(const char* text) {
  token_data td;
  td.kind = token_data_type::text;
  td.text = text;
  return td;
}

// `value` is expected even where `stored` is false, because parse_int_arg writes what it converted
// before it rejects the text: "12abc" gives false and 12, and "abc" gives false and 0.
struct int_case {
  const char* text;
  bool stored;
  int32_t value;
  const char* warning;  // without the "qz: " prefix and newline; "" for none
};

// The warnings spell out `incr', so they have to agree with the token name that ParseIntArg passes
// in.
const int_case int_cases[] = {
    {"7", true, 7, ""},
    {"-12", true, -12, ""},
    {"+5", true, 5, ""},
    {"007", true, 7, ""},
    {"2147483647", true, 2147483647, ""},
    {"-2147483648", true, INT32_MIN, ""},
    // empty text counts as 0
    {"", true, 0, "empty string treated as 0 in builtin `incr'"},
    // leading white space of every kind strtol skips
    {" 7", true, 7, "leading whitespace ignored in builtin `incr'"},
    {"\t\n\v\f\r7", true, 7, "leading whitespace ignored in builtin `incr'"},
    // clamped to 32 bits, beyond long as well
    {"2147483648", true, INT32_MAX, "numeric overflow detected in builtin `incr'"},
    {"99999999999", true, INT32_MAX, "numeric overflow detected in builtin `incr'"},
    {"-2147483649", true, INT32_MIN, "numeric overflow detected in builtin `incr'"},
    {"999999999999999999999999", true, INT32_MAX, "numeric overflow detected in builtin `incr'"},
    {"-999999999999999999999999", true, INT32_MIN, "numeric overflow detected in builtin `incr'"},
    // white space is reported in preference to overflow
    {" 99999999999", true, INT32_MAX, "leading whitespace ignored in builtin `incr'"},
    // anything after the number, or no digits at all
    {"7 ", false, 7, "non-numeric argument to builtin `incr'"},
    {"12abc", false, 12, "non-numeric argument to builtin `incr'"},
    {"abc", false, 0, "non-numeric argument to builtin `incr'"},
    {" ", false, 0, "non-numeric argument to builtin `incr'"},
    {"-", false, 0, "non-numeric argument to builtin `incr'"},
    {"0x10", false, 0, "non-numeric argument to builtin `incr'"},
    {"99999999999x", false, INT32_MAX, "non-numeric argument to builtin `incr'"},
};

TEST(BuiltinHelpers, ParseIntArg) {
  token_data name = text_token("incr");
  for (const int_case& c : int_cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // No row expects -99, so a row passes only if parse_int_arg wrote the result itself, even when
    // it returns false.
    int32_t value = -99;
    bool stored = false;
    std::string warning = capture_stderr([&] { stored = parse_int_arg(&name, c.text, &value); });
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(warning, *c.warning ? std::string("qz: ") + c.warning + "\n" : "");
  }
}

// argc, min and max all count the name as the first argument, so a builtin that needs one real
// argument has min 2. Unlike int_case, `warning` holds the whole line, prefix and newline
// included.
struct count_case {
  int argc, min, max;
  bool too_few;
  const char* warning;
};

// With bounds 2 and 3, argc 1 is too few and returns true. argc 4 only draws a warning and returns
// false, because a call with excess arguments can still go ahead.
const count_case count_cases[] = {
    {2, 2, 3, false, ""},
    {3, 2, 3, false, ""},
    {1, 2, 3, true, "qz: Warning: too few arguments to builtin `mydef'\n"},
    {4, 2, 3, false, "qz: Warning: excess arguments to builtin `mydef' ignored\n"},
    // 0 or negative means no bound
    {9, 2, 0, false, ""},
    {9, 2, -1, false, ""},
    {1, 0, 1, false, ""},
};

TEST(BuiltinHelpers, CheckArgCount) {
  token_data name = text_token("mydef");  // the name as called, not the table name
  for (bool be_quiet : {false, true}) {
    // The second pass repeats the same rows with quiet set: the return values must stay the same
    // and only the warnings disappear.
    quiet = be_quiet;
    for (const count_case& c : count_cases) {
      SCOPED_TRACE("argc " + std::to_string(c.argc) + (be_quiet ? " quiet" : ""));
      bool too_few = false;
      std::string warning =
          capture_stderr([&] { too_few = check_arg_count(&name, c.argc, c.min, c.max); });
      EXPECT_EQ(too_few, c.too_few);
      EXPECT_EQ(warning, be_quiet ? "" : c.warning);
    }
  }
  // The last pass leaves quiet true. The checks in the loop are EXPECTs, which do not return
  // early, so this reset is reached even after a mismatch.
  quiet = false;
}

TEST(BuiltinHelpers, TableLookups) {
  const builtin_entry* define = builtin_for_name("define");
  ASSERT_STREQ(define->name, "define");
  EXPECT_EQ(define->handler, qz_define);
  // The whole flag word is compared, so an additional flag on the entry fails as surely as a
  // missing one.
  EXPECT_EQ(define->flags, builtin_flags::takes_builtin_args | builtin_flags::needs_parens |
                               builtin_flags::expands_empty);
  EXPECT_EQ(builtin_for_name("__file__")->flags, builtin_flags::extension_only);
  EXPECT_EQ(builtin_for_name("dnl")->flags, builtin_flags::expands_empty);
  EXPECT_EQ(builtin_for_name("divnum")->flags, 0u);
  // Both lookups must return the same entry, not merely equal ones, since the pointers are
  // compared.
  EXPECT_EQ(builtin_for_handler(qz_undivert), builtin_for_name("undivert"));
  // Unknown names, including the placeholder's own, give the placeholder.
  const builtin_entry* placeholder = placeholder_builtin();
  EXPECT_STREQ(placeholder->name, "placeholder");
  EXPECT_EQ(placeholder->flags, builtin_flags::extension_only);
  // Lookup by name is case-sensitive and does not return null for an unknown name; a caller
  // recognises a miss by comparing the result with placeholder_builtin().
  EXPECT_EQ(builtin_for_name("Define"), placeholder);
  EXPECT_EQ(builtin_for_name("placeholder"), placeholder);
  EXPECT_EQ(builtin_for_name(""), placeholder);
  EXPECT_EQ(builtin_for_handler(qz_placeholder), placeholder);
  // Lookup by handler differs from lookup by name here: a null handler gives null, not the
  // placeholder.
  EXPECT_EQ(builtin_for_handler(nullptr), nullptr);
}

TEST(BuiltinHelpers, PlaceholderWarnsWithCalledName) {
  token_data name = text_token("old_builtin");
  token_data* argv[] = {&name};
  arena out;
  arena_init(&out);
  // The handler reads the name from argv[0], so the message shows `old_builtin' although the table
  // entry is called "placeholder".
  EXPECT_EQ(capture_stderr([&] { qz_placeholder(&out, 1, argv); }),
            "qz: builtin `old_builtin' requested by frozen file is not supported\n");
  EXPECT_EQ(arena_object_size(&out), 0u);
  arena_destroy(&out);
}

struct sequence_case {
  const char* pattern;  // null: the default pattern
  const char* text;
  const char* warnings;
};

// In "$1$2 ${ $123" the one-digit references and the unclosed "${" pass the default pattern, and
// only "$123" is reported. For "x*" on "axxbx" the matches at "a" and "b" are empty, which leaves
// "xx" and "x" to warn about, in that order.
const sequence_case sequence_cases[] = {
    {nullptr, "$10 ${x} $1",
     "qz: Warning: definition of `m' contains sequence `$10'\n"
     "qz: Warning: definition of `m' contains sequence `${x}'\n"},
    {nullptr, "$1$2 ${ $123", "qz: Warning: definition of `m' contains sequence `$123'\n"},
    {"", "$10 ${x}", ""},
    // empty matches move on by one byte and never warn
    {"x*", "axxbx",
     "qz: Warning: definition of `m' contains sequence `xx'\n"
     "qz: Warning: definition of `m' contains sequence `x'\n"},
    {"^", "a\nb", ""},
};

TEST(BuiltinHelpers, SequenceWarning) {
  // The table is global to the process and may already exist, so it is created only when absent.
  if (!symbol_table) init_symbol_table();
  for (const sequence_case& c : sequence_cases) {
    SCOPED_TRACE(c.pattern ? c.pattern : "(default)");
    // The pattern has to be in place before install_text_macro runs, because the warning is given
    // while the definition is being installed.
    set_sequence_warning(c.pattern);
    std::string warnings =
        capture_stderr([&] { install_text_macro("m", c.text, symbol_lookup_mode::insert); });
    EXPECT_EQ(warnings, c.warnings);
    symbol* s = symbol_lookup("m", symbol_lookup_mode::find);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->value.text, c.text);  // the definition stands
    // An absent text is defined empty and not tested.
    EXPECT_EQ(capture_stderr([] { install_text_macro("m", nullptr, symbol_lookup_mode::insert); }),
              "");
    release_sequence_warning();
  }
}

}  // namespace

namespace {

// EXPECT_EXIT runs the statement in a child process, so the exit does not end the test program. In
// the pattern a\(b the \( opens a group that is never closed. The expected text is itself a
// regular expression inside a C string, hence the doubled escapes.
TEST(BuiltinHelpersDeathTest, BadSequencePatternEndsRun) {
  EXPECT_EXIT(set_sequence_warning("a\\(b"), ::testing::ExitedWithCode(1),
              "^qz: --warn-macro-sequence: bad regular expression `a\\\\\\(b': "
              "Unmatched \\( or \\\\\\(\n$");
}

}  // namespace
