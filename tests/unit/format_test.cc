#include "format/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stderr_capture.h"

namespace {

// Runs expand_format on the format text and arguments; returns the output
// and stores what went to standard error.
std::string run_format(const char* format, const std::vector<const char*>& args, std::string* err) {
  std::vector<token_data> tokens(args.size() + 1);
  std::vector<token_data*> argv;
  tokens[0].kind = token_data_type::text;
  tokens[0].text = format;
  for (size_t i = 0; i < args.size(); ++i) {
    tokens[i + 1].kind = token_data_type::text;
    tokens[i + 1].text = args[i];
  }
  for (token_data& t : tokens) argv.push_back(&t);
  arena out;
  arena_init(&out);
  arena_grow(&out, "", 0);
  *err = capture_stderr([&] { expand_format(&out, static_cast<int>(argv.size()), argv.data()); });
  std::string text(arena_base(&out), arena_object_size(&out));
  arena_destroy(&out);
  return text;
}

struct format_case {
  const char* format;
  std::vector<const char*> args;
  const char* want;
  int warnings;  // unrecognized-specifier warnings expected
};

const format_case cases[] = {
    // Plain text and "%%"
    {"plain", {}, "plain", 0},
    {"%%", {}, "%", 0},
    {"100%", {}, "100", 1},
    {"a%%b%%", {"x"}, "a%b%", 0},
    // Widths, precisions and flags
    {"%5.2f", {"3.14159"}, " 3.14", 0},
    {"%-5d|", {"42"}, "42   |", 0},
    {"%05d", {"-42"}, "-0042", 0},
    {"%x", {"255"}, "ff", 0},
    {"%X", {"255"}, "FF", 0},
    {"%#o", {"8"}, "010", 0},
    {"%#x", {"255"}, "0xff", 0},
    {"%+d % d", {"5", "5"}, "+5  5", 0},
    {"%--5d|", {"1"}, "1    |", 0},  // a repeated flag counts once
    {"%-0+5d|", {"3"}, "+3   |", 0},
    {"%u", {"-1"}, "4294967295", 0},
    {"%i", {"  -17xyz"}, "-17", 0},
    {"%d", {"abc"}, "0", 0},
    {"%.3d", {"7"}, "007", 0},
    {"%e", {"1234.5"}, "1.234500e+03", 0},
    {"%G", {"0.00001"}, "1E-05", 0},
    {"%a", {"1"}, "0x1p+0", 0},
    {"%F", {"inf"}, "INF", 0},
    {"%g", {"0x10"}, "16", 0},
    {"%.1f", {"0.25"}, "0.2", 0},  // exact binary value, rounded to even
    {"%10.4s|", {"abcdef"}, "      abcd|", 0},
    // Arguments taken by "*"
    {"%*d", {"5", "42"}, "   42", 0},
    {"%.*s", {"2", "abcdef"}, "ab", 0},
    {"%*d", {"-5", "42"}, "42   ", 0},
    {"%.*d", {"-1", "42"}, "42", 0},  // negative precision: none
    {"%*.*f", {"8", "3", "2.5"}, "   2.500", 0},
    {"%*d", {}, "0", 0},
    {"%.*s|", {}, "|", 0},
    // Characters
    {"%c", {"65"}, "A", 0},
    {"%c", {"a"}, "", 0},
    {"%3c", {}, "  ", 0},
    {"%-3c|", {"66"}, "B  |", 0},
    {"x%cy", {"0"}, "xy", 0},
    // Missing arguments, extra arguments
    {"%s", {}, "", 0},
    {"%d", {}, "0", 0},
    {"%f", {}, "0.000000", 0},
    {"%s", {"a", "b", "c"}, "a", 0},
    // Length modifiers
    {"%hhd", {"300"}, "44", 0},
    {"%hd", {"70000"}, "4464", 0},
    {"%hhu", {"-1"}, "255", 0},
    {"%ld", {"-2147483648"}, "-2147483648", 0},
    {"%lu", {"-1"}, "4294967295", 0},  // numbers are 32-bit, also with "l"
    {"%lx", {"-1"}, "ffffffff", 0},
    {"%lf", {"1.5"}, "1.500000", 0},
    {"%ll", {"1"}, "", 1},
    {"%lh", {"1"}, "", 1},
    // Out-of-range numbers saturate
    {"%d", {"99999999999"}, "2147483647", 0},
    {"%d", {"-99999999999"}, "-2147483648", 0},
    // Rejected directives: warning, nothing appended, value not consumed
    {"%+s%s", {"a"}, "a", 1},
    {"% x%s", {"a"}, "a", 1},
    {"%#d%s", {"a"}, "a", 1},
    {"%0s%s", {"a"}, "a", 1},
    {"%.3c%s", {"a"}, "a", 1},
    {"%lc%s", {"a"}, "a", 1},
    {"%ls%s", {"a"}, "a", 1},
    {"%hf%s", {"a"}, "a", 1},
    {"%'x%s", {"a"}, "a", 1},
    {"%n%s", {"a"}, "a", 1},
    {"%p%s", {"a"}, "a", 1},
    {"%q%s", {"a"}, "a", 1},
    {"%\xe9%s", {"a"}, "a", 1},
    {"%*q%s", {"5", "a"}, "a", 1},  // the "*" width stays consumed
    {"%.*q%s", {"5", "a"}, "a", 1},
    {"%q%q-%d", {"7"}, "-7", 2},
    {"%-5", {}, "", 1},  // cut off by the end of the text
    {"%", {}, "", 1},
    {"ab%", {}, "ab", 1},
    // Grouping is accepted but the "C" locale has no separators
    {"%'d", {"1234567"}, "1234567", 0},
    {"%'.2f", {"1234.5"}, "1234.50", 0},
};

TEST(ExpandFormat, CaseTable) {
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string err;
    EXPECT_EQ(run_format(c.format, c.args, &err), c.want);
    std::string want_err;
    for (int i = 0; i < c.warnings; ++i)
      want_err += std::string("qz: Warning: unrecognized specifier in `") + c.format + "'\n";
    EXPECT_EQ(err, want_err);
  }
}

TEST(ExpandFormat, NoArgumentsAtAll) {
  arena out;
  arena_init(&out);
  arena_grow(&out, "", 0);
  expand_format(&out, 0, nullptr);
  EXPECT_EQ(arena_object_size(&out), 0u);
  arena_destroy(&out);
}

TEST(ExpandFormat, LargeFieldsAreFormattedHugeOnesRefused) {
  std::string err;
  // Up to the limit a field is produced in full, straight into the arena.
  std::string wide = run_format("%100000d|", {"7"}, &err);
  EXPECT_EQ(wide, std::string(99999, ' ') + "7|");
  EXPECT_EQ(err, "");
  std::string text(300000, 'x');
  EXPECT_EQ(run_format("%.2000000s", {text.c_str()}, &err), text);  // precision only cuts
  EXPECT_EQ(err, "");

  // Beyond it the directive is reported and skipped; the run goes on.
  const char* huge[] = {"%999999999999d|", "%.2147483647f|", "%*d|", "%-2000000s|", "%.*e|"};
  const std::vector<const char*> args[] = {
      {"1"}, {"1.5"}, {"-2147483648", "1"}, {"a"}, {"99999999", "1"}};
  for (size_t i = 0; i < sizeof huge / sizeof huge[0]; ++i) {
    SCOPED_TRACE(huge[i]);
    EXPECT_EQ(run_format(huge[i], args[i], &err), "|");
    EXPECT_EQ(
        err, std::string("qz: Warning: field width or precision too large in `") + huge[i] + "'\n");
  }
}

}  // namespace
