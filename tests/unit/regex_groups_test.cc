#include "support/regex_groups.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "regex_dump.h"

namespace {

struct compiled {
  pattern_buffer buf;
  match_registers regs;
  const char* error;
  explicit compiled(const std::string& pattern, bool must_compile = true) {
    prepare_pattern_buffer(&buf, &regs);
    error = regex_compile(pattern.data(), pattern.size(), &buf);
    if (must_compile) {
      EXPECT_EQ(error, nullptr) << pattern;
    }
  }
  ~compiled() { release_pattern_buffer(&buf, &regs); }
  std::string search(const std::string& s, int start = 0) {
    return search_dump(&buf, &regs, s, start, false);
  }
};

struct groups_case {
  const char* pattern;
  const char* subject;
  const char* expected;  // search_dump from offset 0
};

// The engine's own recovery of these groups never ends (found by fuzzing):
// each search must end, with groups that lie inside the match.
const groups_case engine_loops[] = {
    {"\\(\\|$\\|\\)*$", "", "0 0,0 0,0"},
    {"\\(\\|$\\|\\)*$", "ab", "2 2,2 2,2"},
    {"\\(\\|^\\|\\)*$", "", "0 0,0 0,0"},
    {"\\(\\(\\|$\\|\\)*\\)$", "x", "1 1,1 1,1 1,1"},
    {"\\(\\|\\b\\|\\)*$", "ab", "2 2,2 2,2"},
    {"\\(\\|\\'\\|\\)*$", "ab", "2 2,2 2,2"},
    {"\\(\\|$\\|\\(\\)\\)*$", "a", "1 1,1 1,1 -1,-1"},
    {"\\(\\(\\(\\|\\|\\w\\)*\\)*\\)", "ab", "0 0,2 0,2 0,2 1,2"},
    {"\\(\\>\\(\\)*\\)*$", "ab", "2 2,2 2,2 2,2"},
    {"\\(\\>\\(\\|\\)+\\)*$", "a", "1 1,1 1,1 1,1"},
};

TEST(RegexGroups, PatternsTheEngineLoopsOnEnd) {
  for (const groups_case& c : engine_loops) {
    compiled p(c.pattern);
    ASSERT_NE(p.buf.own_groups, nullptr) << c.pattern;
    EXPECT_EQ(p.search(c.subject), c.expected) << c.pattern << " on " << c.subject;
  }
}

// A repeated group holds its last repetition, where the engine reports spans
// that no single repetition can match ("a\(\w\(\)+\)*" on "aab": 1,3).
const groups_case last_repetition[] = {
    {"a\\(\\w\\(\\)+\\)*", "aab", "0 0,3 2,3 3,3"},
    {"\\(a*\\)*", "aab", "0 0,2 0,2"},  // an empty repetition after one that matched is dropped
    {"\\(a*\\)*", "b", "0 0,0 0,0"},    // ... but a first one counts
    {"\\(\\)*x", "x", "0 0,1 0,0"},
    {"\\(ab\\|\\)*c", "ababc", "0 0,5 2,4"},
    {"\\|\\(\\(\\)\\)*", "a", "0 0,0 0,0 0,0"},  // an empty alternative gives way to the other
};

TEST(RegexGroups, RepeatedGroupHoldsItsLastRepetition) {
  for (const groups_case& c : last_repetition) {
    compiled p(c.pattern);
    ASSERT_NE(p.buf.own_groups, nullptr) << c.pattern;
    EXPECT_EQ(p.search(c.subject), c.expected) << c.pattern << " on " << c.subject;
  }
}

// Only a "*" or "+" repeating something that can match empty takes the
// matcher; back-references leave the groups to the engine's backtracking.
TEST(RegexGroups, OnlyPatternsThatRepeatAnEmptyMatchUseIt) {
  struct {
    const char* pattern;
    bool own;
  } cases[] = {
      {"\\(a*\\)*", true},         {"\\(a\\|\\)+", true},     {"\\(\\(a\\)?\\)*", true},
      {"\\(^\\)*", true},          {"\\(a\\)**", true},       {"\\(a*\\)?", false},
      {"\\(a\\)*", false},         {"\\(a*b\\)*", false},     {"a**", false},
      {"\\(a*\\)*\\1", false},     {"^*\\(x\\)", false},      {"\\(\\)", false},
      {"[\\(\\)]*\\(a\\)", false}, {"\\(a\\|b*c\\)*", false},
  };
  for (const auto& c : cases) {
    compiled p(c.pattern);
    EXPECT_EQ(p.buf.own_groups != nullptr, c.own) << c.pattern;
  }
}

// Generated patterns without anchors in which no repeated group holds
// another group, where the engine recovers groups soundly: the matcher,
// put in its place, finds the very same groups from every start.
std::string generated_pattern(std::mt19937* rng, int depth) {
  static const char* const items[] = {"a", "b", ".", "[ab]", "\\w", "[^a]"};
  static const char* const operators[] = {"*", "+", "?"};
  auto chance = [&](int percent) { return static_cast<int>((*rng)() % 100) < percent; };
  std::string out;
  int pieces = 1 + static_cast<int>((*rng)() % 3);
  for (int k = 0; k < pieces; ++k) {
    if (depth < 3 && chance(30)) {
      std::string inner = generated_pattern(rng, depth + 1);
      out += "\\(" + inner + "\\)";
      if (inner.find("\\(") == std::string::npos && chance(40))
        out += operators[(*rng)() % 3];
      else if (chance(30))
        out += '?';
    } else if (!out.empty() && k + 1 < pieces && chance(20)) {
      out += "\\|";
    } else {
      out += items[(*rng)() % 6];
      if (chance(40)) out += operators[(*rng)() % 3];
    }
  }
  return out;
}

TEST(RegexGroups, MatcherFindsTheEnginesGroupsWhereTheEngineIsSound) {
  const char* subjects[] = {"", "a", "ab", "aab", "ba", "abab", " a", "a b\nb"};
  std::mt19937 rng(20261222);
  int compared = 0;
  for (int k = 0; k < 600; ++k) {
    std::string pattern = generated_pattern(&rng, 0);
    compiled p(pattern);
    if (p.buf.own_groups) continue;  // repeats a group that can match empty
    p.buf.own_groups = compile_group_program(pattern.data(), pattern.size(), true);
    ASSERT_NE(p.buf.own_groups, nullptr) << pattern;
    pattern_buffer engine = p.buf;
    engine.own_groups = nullptr;
    match_registers engine_regs{};
    for (const char* s : subjects) {
      std::string subject = s;
      for (int start = 0; start <= static_cast<int>(subject.size()); ++start) {
        ASSERT_EQ(p.search(subject, start),
                  search_dump(&engine, &engine_regs, subject, start, true))
            << pattern << " on " << subject << " from " << start;
        ++compared;
      }
    }
    free(engine_regs.start);
    free(engine_regs.end);
  }
  EXPECT_GT(compared, 10000);
}

}  // namespace

// Zero-width tests inside repetitions that can match empty make the engine's
// compile take time exponential in their number (the first four of these
// take from seconds to minutes); such patterns are refused as too big.
TEST(RegexGroups, PatternsWhoseCompileWouldExplodeAreRefused) {
  struct {
    const char* pattern;
    bool refused;
  } cases[] = {
      {"\\(\\|\\b\\b\\b\\b\\)+*", true},
      {"\\(\\|\\'\\b\\b\\b\\)+*", true},
      {"\\(\\|\\b\\B\\)+*", true},
      {"\\(a\\|\\B\\|^\\>\\|^\\|^\\|$\\|\\)*", true},
      {"\\(\\(\\|\\B\\)*\\b\\)*", true},
      {"\\(\\|\\b\\)+*\\(\\|\\B\\)+*", true},
      {"*\\(\\(\\|\\(\\<\\|\\|?\\)+.?\\)*\\(\\(\\|*\\)\\|?\\|\\)*\\)++", true},
      // tests outside such repetitions, few of them, or no nesting: compiled
      {"\\(\\(^\\|\\s\\)\\w*\\($\\|\\s\\)\\)*", false},
      {"\\(\\|\\b\\b\\b\\b\\b\\)*", false},
      {"\\(\\s*\\(^\\|,\\)\\)*", false},
      {"\\b\\(\\(\\|x\\)*\\)*\\B", false},
      {"\\(\\b\\w+\\b\\s*\\)*", false},
      {"\\(\\(a*\\)*\\)*", false},
  };
  for (const auto& c : cases) {
    pattern_buffer buf;
    prepare_pattern_buffer(&buf, nullptr);
    const char* error = regex_compile(c.pattern, strlen(c.pattern), &buf);
    EXPECT_EQ(error != nullptr, c.refused) << c.pattern;
    if (error) {
      EXPECT_STREQ(error, "Regular expression too big") << c.pattern;
    } else {
      regex_release(&buf);
    }
  }
}

// Where a "+" repeats a group holding a zero-width test, the engine's own
// matches are wrong ("\(\b\w\)+" matched all of "abc"), and the matcher finds
// the matches too.  The reference is the engine on the same pattern with the
// "+" written out as the group followed by the group repeated with "*",
// which it gets right.
TEST(RegexGroups, MatchesOfAPlusOverATestAreTheWrittenOutOnes) {
  static const char* const pieces[] = {"a", "b", ".", "\\w", "\\b", "\\B", "\\<", "\\>", "^", "$"};
  const char* subjects[] = {"", "a", "ab", "aab", "ba", "abab", " a", "a b\nb", "abc abc"};
  std::mt19937 rng(1222);
  int compared = 0;
  for (int k = 0; k < 400; ++k) {
    std::string body;
    int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
      std::string piece = pieces[rng() % 10];
      // "^" and "$" are tests only first and last in a group.
      if ((piece == "^" && i > 0) || (piece == "$" && i + 1 < n)) piece = "a";
      body += piece;
    }
    std::string tail = rng() % 2 ? "" : pieces[rng() % 4];
    std::string pattern = "\\(" + body + "\\)+" + tail;
    std::string written_out = "\\(" + body + "\\)\\(" + body + "\\)*" + tail;
    compiled p(pattern, false);
    // Refused as too big, or no test in the body.
    if (p.error || !finds_own_match(p.buf.own_groups)) continue;
    compiled reference(written_out);
    for (const char* s : subjects) {
      std::string subject = s;
      for (int start = 0; start <= static_cast<int>(subject.size()); ++start) {
        std::string got = p.search(subject, start), want = reference.search(subject, start);
        // Offsets and whole matches only: the written-out form has a group more.
        ASSERT_EQ(got.substr(0, got.find(' ', got.find(' ') + 1)),
                  want.substr(0, want.find(' ', want.find(' ') + 1)))
            << pattern << " on " << subject << " from " << start;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 2000);
}
