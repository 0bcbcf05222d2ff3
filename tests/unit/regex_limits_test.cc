// What a pattern may cost: compiles whose closures would grow as the square
// of the pattern, or exponentially, or whose nesting would overflow the
// engine's stack, are refused as too big before the engine sees them; a
// search of a pattern with back-references that works past its budget ends
// the run as too costly.
#include <gtest/gtest.h>

#include <string>

#include "support/allocation_guard.h"
#include "support/regex_service.h"

namespace {

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

std::string alternatives(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char word[16];
    snprintf(word, sizeof word, "%sw%05d", i ? "\\|" : "", i);
    out += word;
  }
  return out;
}

const char* compile_error(const std::string& pattern) {
  pattern_buffer buf;
  prepare_pattern_buffer(&buf, nullptr);
  const char* error = regex_compile(pattern.data(), pattern.size(), &buf);
  if (!error) regex_release(&buf);
  return error;
}

TEST(RegexLimits, CostlyCompilesAreRefusedAndNearTheBoundsAccepted) {
  struct limit_case {
    const char* what;
    std::string pattern;
    bool refused;
  };
  const limit_case cases[] = {
      {"1 000 alternatives", alternatives(1000), false},
      {"1 400 alternatives in a repeated group", "\\(" + alternatives(1400) + "\\)*", false},
      {"2 000 alternatives", alternatives(2000), true},
      {"10 000 alternatives", alternatives(10000), true},
      {"1 000 nested groups", repeated("\\(", 1000) + "a" + repeated("\\)", 1000), false},
      {"2 500 nested groups", repeated("\\(", 2500) + "a" + repeated("\\)", 2500), true},
      {"16 000 nested groups", repeated("\\(", 16000) + "a" + repeated("\\)", 16000), true},
      // Nesting alone, with closures of one node each: the engine's parser
      // would recurse 1 001 levels, and a million overflow its stack.
      {"1 000 nested groups with bytes between", repeated("\\(a", 1000) + repeated("\\)a", 1000),
       false},
      {"1 001 nested groups with bytes between", repeated("\\(a", 1001) + repeated("\\)a", 1001),
       true},
      {"60 nested repeated groups", repeated("\\(", 60) + "a*" + repeated("\\)*", 60), false},
      {"4 000 nested repeated groups", repeated("\\(", 4000) + "a*" + repeated("\\)*", 4000), true},
      // Exponential in the engine's copies for the anchor's context.
      {"an anchor before nested empty repetitions", "^\\(\\(\\)?+.*??\\(\\)?++\\)*++", true},
      {"the same without the anchor", "\\(\\(\\)?+.*??\\(\\)?++\\)*++", false},
      // Polynomial in the count of tests of two kinds in an empty repetition.
      {"eight tests of two kinds in a repetition that can match empty",
       "\\($\\|" + repeated("\\b$\\|", 3) + "\\b\\|.\\)*$", true},
      {"six tests of two kinds in a repetition that can match empty",
       "\\($\\|" + repeated("\\b$\\|", 2) + "\\b\\|.\\)*$", false},
      {"three kinds of test in an empty repetition, with a back-reference", "\\(\\B\\b\\|$\\)*$\\1",
       true},
      {"many tests of one kind in a repetition that can match empty",
       "\\(" + repeated("\\b\\|", 20) + ".\\)*", false},
      {"100 000 groups in a row", repeated("\\(a\\)", 100000), false},
      {"1 000 optional bytes in a row", repeated("a?", 1000), false},
  };
  for (const limit_case& c : cases) {
    const char* error = compile_error(c.pattern);
    if (c.refused)
      EXPECT_STREQ(error, "Regular expression too big") << c.what;
    else
      EXPECT_EQ(error, nullptr) << c.what;
  }
}

#if QZ_ALLOCATION_GUARD
// "\(a\|b\)*\1{2}" finds no match in "abab...", after work that grows as the
// cube of the subject: stopped at the budget, not after minutes as exhausted
// memory.  (Sanitizer builds keep their own allocator, which has no budget.)
TEST(RegexLimitsDeathTest, CostlyBackReferenceSearchEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string pattern = "\\(a\\|b\\)*\\1\\{2\\}";
  std::string subject = repeated("ab", 300);
  EXPECT_EXIT(
      {
        pattern_buffer buf;
        prepare_pattern_buffer(&buf, nullptr);
        regex_compile(pattern.data(), pattern.size(), &buf);
        regex_search(&buf, subject.data(), static_cast<int>(subject.size()), 0,
                     static_cast<int>(subject.size()), nullptr);
      },
      testing::ExitedWithCode(1),
      "regular expression `\\\\\\(a\\\\\\|b\\\\\\)\\*\\\\1\\\\\\{2\\\\\\}' too costly to match");
  // The same pattern on a short subject is answered.
  pattern_buffer buf;
  prepare_pattern_buffer(&buf, nullptr);
  ASSERT_EQ(regex_compile(pattern.data(), pattern.size(), &buf), nullptr);
  std::string short_subject = repeated("ab", 20) + "b{2}";
  EXPECT_EQ(regex_search(&buf, short_subject.data(), static_cast<int>(short_subject.size()), 0,
                         static_cast<int>(short_subject.size()), nullptr),
            0);
  regex_release(&buf);
}
#endif

}  // namespace
