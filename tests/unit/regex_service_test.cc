#include "support/regex_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "builtins/text.h"
#include "regex_dump.h"
#include "stderr_capture.h"

namespace {

// "0:whole 1:group ..." with "-" for a group that took no part.
std::string dump_registers(const std::string& subject, const pattern_buffer* buf,
                           const match_registers* regs) {
  std::string out;
  for (size_t i = 0; i <= regex_group_count(buf); ++i) {
    if (i) out += ' ';
    out += std::to_string(i) + ':';
    if (regs->start[i] < 0)
      out += '-';
    else
      out += subject.substr(regs->start[i], regs->end[i] - regs->start[i]);
  }
  return out;
}

struct compiled {
  pattern_buffer buf;
  match_registers regs;
  const char* error;
  explicit compiled(const std::string& pattern) {
    prepare_pattern_buffer(&buf, &regs);
    error = regex_compile(pattern.data(), pattern.size(), &buf);
  }
  ~compiled() { release_pattern_buffer(&buf, &regs); }
  int search(const std::string& subject, int start, int range) {
    return regex_search(&buf, subject.data(), static_cast<int>(subject.size()), start, range,
                        &regs);
  }
};

struct syntax_case {
  const char* pattern;
  const char* subject;
  int offset;         // -1: no match
  const char* match;  // dump_registers of the match
};

const syntax_case syntax_cases[] = {
    // "|", "(", ")", "{", "}" are ordinary; their backslashed forms are not
    {"a|b", "xa|b", 1, "0:a|b"},
    {"a|b", "b", -1, ""},
    {"a\\|b", "xb", 1, "0:b"},
    {"(a)", "(a)", 0, "0:(a)"},
    {"\\(a\\)", "xa", 1, "0:a 1:a"},
    {"a{2}", "aa a{2}", 3, "0:a{2}"},
    {"a\\{2\\}", "aa a{2}", 3, "0:a{2}"},
    // "+" and "?" need no backslash; "*" and friends are literal where
    // nothing precedes them
    {"a+", "baaa", 1, "0:aaa"},
    {"ba?c", "xbc", 1, "0:bc"},
    {"ba?c", "bac", 0, "0:bac"},
    {"*a", "x*a", 1, "0:*a"},
    {"+", "a+b", 1, "0:+"},
    {"\\(*a\\)", "x*a", 1, "0:*a 1:*a"},
    {"x\\|*a", "*a", 0, "0:*a"},
    // anchors only where they can be anchors; they also work at newlines
    {"a^b", "a^b", 0, "0:a^b"},
    {"x$y", "x$y", 0, "0:x$y"},
    {"^c", "ab\ncd", 3, "0:c"},
    {"b$", "ab\ncd", 1, "0:b"},
    {"\\(^a\\)", "b\na", 2, "0:a 1:a"},
    {"x\\|^a", "b\na", 2, "0:a"},
    // "." stops at newlines, a complemented set does not
    {"a.c", "a\nc abc", 4, "0:abc"},
    {"a[^x]c", "a\nc", 0, "0:a\nc"},
    // brackets: no named classes, "]" first is a member, "\" is a member
    {"[[:digit:]]", "5", -1, ""},
    {"[[:digit:]]", "5:]", 1, "0::]"},
    {"[]a]", "x]", 1, "0:]"},
    {"[\\n]", "\\", 0, "0:\\"},
    {"[\\n]", "n", 0, "0:n"},
    {"[a-c]*", "abcd", 0, "0:abc"},
    // bytes compare exactly
    {"A", "a", -1, ""},
    // leftmost, then longest; groups hold their last repetition
    {"a\\|ab", "xab", 1, "0:ab"},
    {"\\(a\\|ab\\)\\(c\\|bcd\\)", "abcd", 0, "0:abcd 1:a 2:bcd"},
    {"\\(a\\|b\\)*", "abx", 0, "0:ab 1:b"},
    {"\\(a\\)\\|b", "b", 0, "0:b 1:-"},
    // back-references
    {"\\(a*\\)b\\1", "aabaa", 0, "0:aabaa 1:aa"},
    {"\\(.\\)\\1", "abccd", 2, "0:cc 1:c"},
    // word and space classes, boundaries, buffer anchors
    {"\\w+", "  ab_1 ", 2, "0:ab_1"},
    {"\\W", "ab c", 2, "0: "},
    {"\\s", "ab\tc", 2, "0:\t"},
    {"\\S+", " xy ", 1, "0:xy"},
    {"\\bb", "ab b", 3, "0:b"},
    {"a\\B", "a ab", 2, "0:a"},
    {"\\<b", "ab b", 3, "0:b"},
    {"b\\>", "bc b", 3, "0:b"},
    {"\\`a", "b\na", -1, ""},
    {"^a", "b\na", 2, "0:a"},
    {"a\\'", "a\nba", 3, "0:a"},
    {"a$", "a\nba", 0, "0:a"},
    // any other escaped character is itself
    {"\\q\\.", "q. q.", 0, "0:q."},
    {"\\.", "ab", -1, ""},
};

TEST(RegexService, SyntaxTable) {
  for (const syntax_case& c : syntax_cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " subject " + c.subject);
    compiled re(c.pattern);
    ASSERT_EQ(re.error, nullptr) << re.error;
    std::string subject = c.subject;
    int found = re.search(subject, 0, static_cast<int>(subject.size()));
    EXPECT_EQ(found, c.offset);
    if (found >= 0) {
      EXPECT_EQ(dump_registers(subject, &re.buf, &re.regs), c.match);
    }
  }
}

TEST(RegexService, GroupCount) {
  compiled none("(a)");
  compiled two("\\(a\\(b\\)\\)\\|c");
  EXPECT_EQ(regex_group_count(&none.buf), 0u);
  EXPECT_EQ(regex_group_count(&two.buf), 2u);
}

struct range_case {
  const char* pattern;
  const char* subject;
  int start;
  int range;
  int offset;
};

const range_case range_cases[] = {
    // only start..start+range is tried
    {"b", "aab", 0, 1, -1},
    {"b", "aab", 0, 2, 2},
    {"b", "aab", 2, 0, 2},
    {"b", "aab", 1, 1000, 2},  // range past the end is cut at the end
    {"b", "aab", 4, 0, -1},    // start past the end: no match
    {"", "aab", 3, 0, 3},      // the end itself is a position
    // text before the start offset is still context
    {"^b", "ab", 1, 1, -1},
    {"\\`b", "ab", 1, 1, -1},
    {"\\bb", "ab", 1, 1, -1},
    {"\\Bb", "ab", 1, 1, 1},
    {"^b", "a\nb", 1, 2, 2},
};

TEST(RegexService, StartAndRange) {
  for (const range_case& c : range_cases) {
    SCOPED_TRACE(std::string("pattern ") + c.pattern + " subject " + c.subject + " start " +
                 std::to_string(c.start));
    compiled re(c.pattern);
    ASSERT_EQ(re.error, nullptr);
    EXPECT_EQ(re.search(c.subject, c.start, c.range), c.offset);
  }
}

struct error_case {
  const char* pattern;
  const char* message;
};

const error_case error_cases[] = {
    {"a\\", "Trailing backslash"},
    {"[a", "Unmatched [ or [^"},  // the library's own text is longer
    {"[]", "Unmatched [ or [^"},
    {"\\(a", "Unmatched ( or \\("},
    {"a\\)", "Unmatched ) or \\)"},
    {"\\(a\\)\\2", "Invalid back reference"},
    {"\\1", "Invalid back reference"},
    {"[a-b-c]", "Invalid range end"},
    {"[[.ab.]]", "Invalid collation character"},
};

TEST(RegexService, CompileErrorTexts) {
  for (const error_case& c : error_cases) {
    SCOPED_TRACE(c.pattern);
    compiled re(c.pattern);
    ASSERT_NE(re.error, nullptr);
    EXPECT_STREQ(re.error, c.message);
  }
}

// The compile supplies a first-character table; searches must find exactly
// what the engine finds without one.
TEST(RegexService, FirstCharacterTableChangesNoResult) {
  const char* subjects[] = {"",           "a", "ab\ncd", "x*a|b a{2} (a) aab\n", "  ab_1 b\tc\na",
                            "$10 ${x} $1"};
  const char* extra_patterns[] = {
      "\\$\\({[^}]*}\\|[0-9][0-9]+\\)", "x*", "\\(^\\|b\\)a", "$", "\\>", "[^a]*", "\\'"};
  std::vector<std::string> patterns(std::begin(extra_patterns), std::end(extra_patterns));
  for (const syntax_case& c : syntax_cases) patterns.push_back(c.pattern);
  for (const std::string& pattern : patterns) {
    compiled fast(pattern);
    ASSERT_EQ(fast.error, nullptr);
    ASSERT_NE(fast.buf.fastmap, nullptr);
    pattern_buffer plain{};
    re_syntax_options = 0;
    ASSERT_EQ(re_compile_pattern(pattern.data(), pattern.size(), &plain), nullptr);
    for (const char* s : subjects) {
      std::string subject = s;
      int n = static_cast<int>(subject.size());
      for (int start = 0; start <= n; ++start) {
        SCOPED_TRACE(pattern + " on " + subject + " from " + std::to_string(start));
        match_registers reference{};
        int want = re_search(&plain, subject.data(), n, start, n - start, &reference);
        ASSERT_EQ(fast.search(subject, start, n - start), want);
        if (want >= 0) {
          EXPECT_EQ(dump_registers(subject, &fast.buf, &fast.regs),
                    dump_registers(subject, &plain, &reference));
        }
        free(reference.start);
        free(reference.end);
      }
    }
    regfree(&plain);
  }
}

TEST(RegexService, AdoptedRegistersAreReused) {
  compiled re("\\(a\\)\\(b\\)*");
  ASSERT_EQ(re.error, nullptr);
  regex_adopt_registers(&re.buf, &re.regs, 0, nullptr, nullptr);
  EXPECT_EQ(re.regs.num_regs, 0u);
  ASSERT_EQ(re.search("xab", 0, 3), 1);
  ASSERT_GE(re.regs.num_regs, 3u);
  regoff_t* starts = re.regs.start;
  ASSERT_EQ(re.search("a", 0, 1), 0);
  EXPECT_EQ(re.regs.start, starts);  // large enough: not allocated again
  EXPECT_EQ(dump_registers("a", &re.buf, &re.regs), "0:a 1:a 2:-");
}

TEST(RegexService, CompileAgainAfterRelease) {
  // The word syntax releases its pattern and compiles into the same buffer.
  compiled re("a");
  ASSERT_EQ(re.error, nullptr);
  regex_release(&re.buf);
  ASSERT_EQ(regex_compile("b\\(c\\)", 6, &re.buf), nullptr);
  regex_adopt_registers(&re.buf, &re.regs, re.regs.num_regs, re.regs.start, re.regs.end);
  EXPECT_EQ(re.search("abc", 0, 3), 1);
  EXPECT_EQ(regex_group_count(&re.buf), 1u);
  // A failed compile needs no release; the next compile starts clean.
  regex_release(&re.buf);
  ASSERT_NE(regex_compile("\\(", 2, &re.buf), nullptr);
  ASSERT_EQ(regex_compile("c", 1, &re.buf), nullptr);
  // Compiling forgets the registers' arrays; without this they would leak.
  regex_adopt_registers(&re.buf, &re.regs, re.regs.num_regs, re.regs.start, re.regs.end);
  EXPECT_EQ(re.search("abc", 0, 3), 2);
}

struct replacement_case {
  const char* pattern;
  const char* subject;
  const char* replacement;
  const char* output;
  const char* warnings;
};

const replacement_case replacement_cases[] = {
    {"c\\(d\\)", "abcd", "[\\1]", "[d]", ""},
    {"c\\(d\\)", "abcd", "<\\&>", "<cd>", ""},
    {"c\\(d\\)", "abcd", "\\\\ \\n \\", "\\ n ",
     "qz: Warning: trailing \\ ignored in replacement\n"},
    {"\\(a\\)\\|b", "b", "[\\1]", "[]", ""},
    {"\\(a\\)\\|b", "b", "[\\2]", "[]", "qz: Warning: sub-expression 2 not present\n"},
    {"b", "abc", "\\9\\1", "",
     "qz: Warning: sub-expression 9 not present\nqz: Warning: sub-expression 1 not present\n"},
    {"b", "abc", "", "", ""},
};

TEST(RegexService, ExpandReplacement) {
  for (const replacement_case& c : replacement_cases) {
    SCOPED_TRACE(std::string(c.pattern) + " -> " + c.replacement);
    compiled re(c.pattern);
    std::string subject = c.subject;
    ASSERT_GE(re.search(subject, 0, static_cast<int>(subject.size())), 0);
    arena out;
    arena_init(&out);
    std::string warnings = capture_stderr([&] {
      expand_replacement(&out, subject.c_str(), c.replacement, strlen(c.replacement), &re.buf,
                         &re.regs);
    });
    EXPECT_EQ(std::string(arena_base(&out), arena_object_size(&out)), c.output);
    EXPECT_EQ(warnings, c.warnings);
    arena_destroy(&out);
  }
}

TEST(RegexService, ZeroReferenceWarnsOncePerRun) {
  compiled re("b");
  ASSERT_EQ(re.search("abc", 0, 3), 1);
  arena out;
  arena_init(&out);
  auto expand = [&] { expand_replacement(&out, "abc", "<\\0>", 4, &re.buf, &re.regs); };
  EXPECT_EQ(capture_stderr(expand),
            "qz: Warning: \\0 will disappear, use \\& instead in replacements\n");
  EXPECT_EQ(capture_stderr(expand), "");
  EXPECT_EQ(std::string(arena_base(&out), arena_object_size(&out)), "<b><b>");
  arena_destroy(&out);
}

// ---------------------------------------------------------------------------
// Search plans

struct plan_case {
  const char* pattern;
  bool wants_groups;
  int kind;         // search_plan kind the pattern must get
  bool scan_first;  // whole-match-only engine searches
};

const plan_case plan_cases[] = {
    // plain characters and alternatives of them: no engine search at all
    {"tan", true, search_plan::literal_branches, false},
    {"a|b(c){2}]", true, search_plan::literal_branches, false},
    {"kalo\\|merti", true, search_plan::literal_branches, false},
    {"a\\|ab\\|b", true, search_plan::literal_branches, false},
    {"ab\\|a", true, search_plan::literal_branches, false},
    // an empty alternative, operators, escapes: the engine
    {"ab\\|", true, search_plan::use_engine, false},
    {"\\|a", true, search_plan::use_engine, false},
    {"a.b", true, search_plan::use_engine, false},
    {"a\\.b", true, search_plan::use_engine, false},
    {"ta\\b", true, search_plan::use_engine, false},
    {"*a", true, search_plan::use_engine, false},
    // line-start anchors, unless repeated or bypassed by an alternative
    {"^[A-Z]", true, search_plan::line_starts, false},
    {"^", true, search_plan::line_starts, false},
    {"^$", true, search_plan::line_starts, false},
    {"^a*", true, search_plan::line_starts, false},
    // Empty at the end after a final newline, though the engine's table
    // does not flag the pattern as able to match empty.
    {"^.*", true, search_plan::line_starts, false},
    {"^\\(.\\)*", false, search_plan::line_starts, true},
    {"^\\(a\\)b", false, search_plan::line_starts, true},
    {"^*a", true, search_plan::use_engine, false},
    {"^a\\|b", true, search_plan::use_engine, false},
    {"\\(^a\\|b\\)", true, search_plan::use_engine, false},
    // groups nobody reads are not computed
    {"\\([a-z]+\\) \\([a-z]+\\)", true, search_plan::use_engine, false},
    {"\\([a-z]+\\) \\([a-z]+\\)", false, search_plan::use_engine, true},
    // back-references: the bounds alone, which a search with groups starts
    // with too (the engine's full search alone misses some matches)
    {"\\([a-z]\\)\\1", false, search_plan::use_engine, true},
    {"\\(\\(\\)*\n\\)*\\2\n", false, search_plan::use_engine, true},
    {"\\(\\`a\\)+$", false, search_plan::use_engine, false},
    {"\\(^a\\|x\\)+", false, search_plan::use_engine, false},
    {"\\(a\\)+\\b", false, search_plan::use_engine, true},
    // matched by the program itself: the engine's bounds are not to be trusted
    {"\\(a*\\)*\\B", false, search_plan::use_engine, false},
    {"[0-9]+", false, search_plan::use_engine, false},
    {"x*", true, search_plan::use_engine, false},
    {"\\<", true, search_plan::use_engine, false},
};

// "@offset 0:whole ..." for every match a patsubst-style scan finds (with
// groups only when they are wanted).
template <typename Search>
std::string scan_dump(const std::string& subject, const pattern_buffer* buf,
                      const match_registers* regs, bool with_groups, Search search) {
  std::string out;
  int n = static_cast<int>(subject.size());
  for (int offset = 0; offset <= n;) {
    int found = search(offset);
    if (found < 0) return out + "end " + std::to_string(found);
    std::string dump = dump_registers(subject, buf, regs);
    if (!with_groups) dump = dump.substr(0, dump.find(' '));
    out += '@' + std::to_string(found) + ' ' + dump + '\n';
    offset = static_cast<int>(regs->end[0]);
    if (regs->start[0] == regs->end[0]) ++offset;
  }
  return out + "end";
}

// Each plan finds exactly the matches and groups of plain engine searches.
TEST(RegexService, PlannedSearchesMatchTheEngine) {
  const char* subjects[] = {"",
                            "a",
                            "\n",
                            "tan tantan\ntan",
                            "ab\ncd\n\nAb\nB x\n",
                            "aab ab a b abab\nab\n",
                            "kalomerti merkalo kalo\nmert\n",
                            "a|b(c){2}] a|b(c){2}]",
                            "Ab cd\nef Gh\n\nIj kk\nZ",
                            "[44a-]]"};
  for (const plan_case& c : plan_cases) {
    compiled planned(c.pattern);
    compiled plain(c.pattern);
    ASSERT_EQ(planned.error, nullptr) << c.pattern;
    for (const char* s : subjects) {
      // A plan keeps positions in its subject: one plan per subject.
      search_plan plan;
      plan_search(&plan, c.pattern, strlen(c.pattern), &planned.buf, c.wants_groups);
      EXPECT_EQ(plan.kind, c.kind) << c.pattern;
      EXPECT_EQ(plan.scan_first, c.scan_first) << c.pattern;
      std::string subject = s;
      int n = static_cast<int>(subject.size());
      SCOPED_TRACE(std::string(c.pattern) + " on " + subject);
      std::string want =
          scan_dump(subject, &plain.buf, &plain.regs, c.wants_groups,
                    [&](int offset) { return plain.search(subject, offset, n - offset); });
      std::string got =
          scan_dump(subject, &planned.buf, &planned.regs, c.wants_groups, [&](int offset) {
            return regex_search_planned(&plan, &planned.buf, subject.data(), n, offset,
                                        &planned.regs);
          });
      EXPECT_EQ(got, want);
      // Without registers only the offset is asked for; from every start,
      // including one before the last (the kept positions must not mislead).
      for (int start = n; start >= 0; --start) {
        EXPECT_EQ(regex_search_planned(&plan, &planned.buf, subject.data(), n, start, nullptr),
                  regex_search(&plain.buf, subject.data(), n, start, n - start, nullptr))
            << "from " << start;
      }
    }
  }
}

// Plans against the engine over generated small patterns: every operator of
// the syntax, anchors at both ends and forms that match empty through ".",
// "[...]" or a group, on subjects that end with or without a newline and hold
// empty lines.  Both the patsubst-style scan (with and without groups) and
// the single regexp-style search must agree.
TEST(RegexService, PlansAgreeWithTheEngineOnGeneratedPatterns) {
  const char* heads[] = {"", "^"};
  const char* atoms[] = {"a",      ".",     "[ab]", "[^a]", "\\(a\\)", "\\(.*\\)",
                         "\\(\\)", "a\\|b", "\\w",  "\\W",  "\\<",     "\\>",
                         "\\b",    "\\B",   "\\`",  "\\'",  "$",       "\\(^a\\)"};
  const char* repeats[] = {"", "*", "+", "?"};
  const char* tails[] = {"", "$", "b", ".*", "[^b]*"};
  const char* subjects[] = {"", "\n", "a", "a\n", "a\n\n", "\n\nb", "ab\n\nba\n", "b a\nab"};
  std::vector<std::string> patterns;
  for (const char* h : heads)
    for (const char* a : atoms)
      for (const char* r : repeats)
        for (const char* t : tails) patterns.push_back(std::string(h) + a + r + t);
  for (const std::string& pattern : patterns) {
    compiled planned(pattern);
    compiled plain(pattern);
    if (plain.error) continue;  // the engine refuses it: nothing to compare
    ASSERT_EQ(planned.error, nullptr) << pattern;
    for (bool groups : {false, true}) {
      for (const char* s : subjects) {
        std::string subject = s;
        int n = static_cast<int>(subject.size());
        SCOPED_TRACE("/" + pattern + "/ on \"" + subject + "\" groups " + std::to_string(groups));
        search_plan plan;
        plan_search(&plan, pattern.data(), pattern.size(), &planned.buf, groups);
        std::string want = scan_dump(subject, &plain.buf, &plain.regs, groups, [&](int offset) {
          return plain.search(subject, offset, n - offset);
        });
        std::string got = scan_dump(subject, &planned.buf, &planned.regs, groups, [&](int offset) {
          return regex_search_planned(&plan, &planned.buf, subject.data(), n, offset,
                                      &planned.regs);
        });
        EXPECT_EQ(got, want);
        search_plan fresh;
        plan_search(&fresh, pattern.data(), pattern.size(), &planned.buf, groups);
        EXPECT_EQ(regex_search_planned(&fresh, &planned.buf, subject.data(), n, 0, &planned.regs),
                  plain.search(subject, 0, n));
      }
    }
  }
}

// Whole-match-only searches fill an adopted block as the engine would:
// enlarged when too small, groups -1.
TEST(RegexService, PlannedSearchEnlargesAdoptedRegisters) {
  compiled re("\\(a\\)\\(b\\)");
  ASSERT_EQ(re.error, nullptr);
  regoff_t* starts = static_cast<regoff_t*>(malloc(sizeof(regoff_t)));
  regoff_t* ends = static_cast<regoff_t*>(malloc(sizeof(regoff_t)));
  regex_adopt_registers(&re.buf, &re.regs, 1, starts, ends);
  search_plan plan;
  plan_search(&plan, "\\(a\\)\\(b\\)", 10, &re.buf, false);
  ASSERT_EQ(regex_search_planned(&plan, &re.buf, "xxab", 4, 0, &re.regs), 2);
  ASSERT_GE(re.regs.num_regs, 3u);
  EXPECT_EQ(dump_registers("xxab", &re.buf, &re.regs), "0:ab 1:- 2:-");
  // A later full search reuses the block rather than allocating another.
  starts = re.regs.start;
  ASSERT_EQ(re.search("ab", 0, 2), 0);
  EXPECT_EQ(re.regs.start, starts);
  EXPECT_EQ(dump_registers("ab", &re.buf, &re.regs), "0:ab 1:a 2:b");
}

TEST(RegexService, ReplacementUsesGroups) {
  struct {
    const char* replacement;
    bool uses;
  } cases[] = {
      {"", false},       {"\\1", true},  {"x\\9y", true},   {"\\\\1", false},
      {"\\&\\0", false}, {"a\\", false}, {"\\\\\\2", true}, {"1\\n", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(replacement_uses_groups(c.replacement, strlen(c.replacement)), c.uses)
        << c.replacement;
}

}  // namespace

// ---------------------------------------------------------------------------
// Runs of postfix operators

struct collapse_case {
  const char* pattern;
  const char* compiled;  // what the engine is given
};

const collapse_case collapse_cases[] = {
    // after a plain item a run is the one operator it equals
    {"a++", "a+"},
    {"a++++++++++++++++++++", "a+"},
    {"a??", "a?"},
    {"a**", "a*"},
    {"a+?", "a*"},
    {"a?+", "a*"},
    {"a+*+", "a*"},
    {"a+++b??c*+d", "a+b?c*d"},
    {".++\\w??\\.**", ".+\\w?\\.*"},
    // inside brackets nothing is an operator; "]" first is a member, "[."
    // and "[=" elements end at ".]" and "=]"
    {"[+*]++", "[+*]+"},
    {"[]+]**", "[]+]*"},
    {"[^]+]?+", "[^]+]*"},
    {"[[.+.]]++", "[[.+.]]+"},
    {"[[=]=]]++", "[[=]=]]+"},
    {"[a++", "[a++"},
    // where nothing precedes, an operator is an ordinary character that the
    // rest of the run repeats
    {"**a", "**a"},
    {"***a", "**a"},
    {"\\(+++\\)", "\\(++\\)"},
    {"x\\|?++", "x\\|?+"},
    {"^***", "^**"},
    {"\\b+++", "\\b++"},
    {"\\<?*?", "\\<?*"},
    // "^" and "$" where they are ordinary
    {"x^++", "x^+"},
    {"$++", "$+"},
    // a group's last repetition may differ, and so may any match with a
    // back-reference: those runs stay
    {"\\(a\\)++", "\\(a\\)++"},
    {"\\(a\\)\\1++", "\\(a\\)\\1++"},
    {"a++\\(b\\)\\1", "a++\\(b\\)\\1"},
    {"a++\\", "a+\\"},
};

TEST(RegexService, CollapsePostfixRuns) {
  for (const collapse_case& c : collapse_cases) {
    std::string out(strlen(c.pattern), '\0');
    size_t n = collapse_postfix_runs(c.pattern, strlen(c.pattern), out.data());
    EXPECT_EQ(out.substr(0, n), c.compiled) << c.pattern;
    EXPECT_EQ(collapse_postfix_runs(c.pattern, strlen(c.pattern), nullptr), n) << c.pattern;
  }
}

// The engine itself, given the pattern unchanged.
struct engine_compiled {
  pattern_buffer buf{};
  re_registers regs{};
  const char* error;
  explicit engine_compiled(const std::string& pattern) {
    re_syntax_options = 0;
    buf.newline_anchor = 1;
    error = re_compile_pattern(pattern.data(), pattern.size(), &buf);
  }
  ~engine_compiled() {
    if (!error) regfree(&buf);
    free(regs.start);
    free(regs.end);
  }
};

// Generated patterns with runs: the program's compile (which collapses them)
// finds exactly what the engine finds with the pattern as written, groups
// included, from every start in every subject.
TEST(RegexService, CollapsedRunsMatchLikeTheEngine) {
  const char* pieces[] = {"a",   "b",   ".",   "[ab]", "[^a]", "\\(", "\\)",  "\\|", "^",   "$",
                          "\\1", "\\b", "\\<", "\\w",  "*",    "+",   "?",    "**",  "+?",  "?+",
                          "*+",  "++",  "??",  "+*",   "+++",  "x",   "[]a]", "\\`", "[+]", " "};
  const char* subjects[] = {"",    "a",    "aa",  "ab",   "ba",  "aab", "abab",
                            "a b", "b\na", "aaa", "abba", "bab", "x+",  "a\nab"};
  std::mt19937 random(11);
  int compared = 0;
  for (int t = 0; t < 40000; ++t) {
    std::string p;
    int pieces_in_pattern = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < pieces_in_pattern; ++i) p += pieces[random() % std::size(pieces)];
    // Long runs are what takes the engine exponential time as written.
    int run = 0, longest = 0;
    for (char c : p) {
      run = (c == '*' || c == '+' || c == '?') ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (longest > 4 || collapse_postfix_runs(p.data(), p.size(), nullptr) == p.size()) continue;
    SCOPED_TRACE(p);
    ++compared;
    engine_compiled engine(p);
    compiled ours(p);
    ASSERT_EQ(engine.error == nullptr, ours.error == nullptr);
    if (engine.error) continue;
    for (const char* s : subjects) {
      for (int start = 0; start <= static_cast<int>(strlen(s)); ++start) {
        ASSERT_EQ(search_dump(&ours.buf, &ours.regs, s, start, false),
                  search_dump(&engine.buf, &engine.regs, s, start, true))
            << "on \"" << s << "\" from " << start;
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

// Copies stacked by "+" over groups are bounded: past a multiple of the
// pattern's length the pattern is refused as too big, at once.
TEST(RegexService, StackedCopiesAreRefused) {
  std::string nested = "a";
  for (int i = 0; i < 24; ++i) nested = "\\(" + nested + "\\)+";
  std::string group_run = "\\(a\\)" + std::string(40, '+');
  std::string with_reference = "\\(b\\)\\1a" + std::string(40, '+');
  for (const std::string& p : {nested, group_run, with_reference}) {
    compiled re(p);
    EXPECT_STREQ(re.error, "Regular expression too big") << p;
  }
  // A long pattern that copies little is not refused (a thousand
  // alternatives: past some 1 400 their closures are, see regex_limits_test).
  std::string words;
  for (int i = 0; i < 1000; ++i) words += (i ? "\\|w" : "w") + std::to_string(i) + "x+";
  compiled re(words);
  EXPECT_EQ(re.error, nullptr);
}
