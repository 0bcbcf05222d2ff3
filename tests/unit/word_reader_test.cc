// Words under a user pattern: the reader follows the pattern byte by byte,
// and must find the very words that a search over the word so far after
// every byte finds, with the same names.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "input/input.h"
#include "input_fixtures.h"
#include "support/regex_groups.h"
#include "support/regex_service.h"

namespace {

// A pattern of items, classes, tests, groups, alternatives and runs of
// operators; now and then a back-reference, which the reader leaves to the
// engine.
std::string random_pattern(std::mt19937* rng, int depth) {
  static const char* const items[] = {"a",    "b",   "_",   " ",   "\n",  ".", "[ab]", "[^a]",
                                      "[a-]", "\\w", "\\W", "\\s", "\\S", "-", "\xe9"};
  static const char* const tests[] = {"^", "$", "\\`", "\\'", "\\b", "\\B", "\\<", "\\>"};
  static const char* const operators[] = {"*", "+", "?"};
  auto chance = [&](int percent) { return static_cast<int>((*rng)() % 100) < percent; };
  auto operator_run = [&](std::string* out) {
    if (!chance(45)) return;
    int n = chance(80) ? 1 : 2 + static_cast<int>((*rng)() % 2);
    for (int i = 0; i < n; ++i) *out += operators[(*rng)() % 3];
  };
  std::string out;
  int pieces = 1 + static_cast<int>((*rng)() % 4);
  for (int k = 0; k < pieces; ++k) {
    int kind = static_cast<int>((*rng)() % 100);
    if (depth < 3 && kind < 20) {
      out += "\\(" + random_pattern(rng, depth + 1) + "\\)";
      operator_run(&out);
    } else if (kind < 35) {
      out += tests[(*rng)() % std::size(tests)];
    } else if (kind < 45 && !out.empty()) {
      out += "\\|";
    } else if (kind < 48 && depth == 0) {
      // Never repeated: the engine's backtracking over a repeated one can
      // take without bound, and ends the run as out of memory.
      out += "\\1";
    } else {
      out += items[(*rng)() % std::size(items)];
      operator_run(&out);
    }
  }
  return out;
}

// Mostly word characters, some white space, and a NUL and a high byte.
std::string random_subject(std::mt19937* rng, int length) {
  static const char alphabet[] = {'a', 'a', 'b', '_', ' ', '\n', '-', 'a', 'b', '\0', '\xe9'};
  std::string s;
  for (int i = 0; i < length; ++i) s += alphabet[(*rng)() % sizeof alphabet];
  return s;
}

// Token texts are strings that end at their first NUL, as the reader's are.
std::string dump_word(const std::string& name, const std::string& source) {
  std::string n = name.c_str(), s = source.c_str();
  return n == s ? "word{" + n + "} " : "word{" + n + "|" + s + "} ";
}

// The reference: tokens of subject as the reader made them by asking the
// engine after every byte whether the pattern, from the word's first byte,
// matches everything read so far.
std::string reference_tokens(const std::string& pattern, const std::string& subject) {
  pattern_buffer buf;
  match_registers regs;
  prepare_pattern_buffer(&buf, &regs);
  if (regex_compile(pattern.data(), pattern.size(), &buf)) return "bad pattern";
  auto search = [&](const std::string& w) {
    return regex_search(&buf, w.data(), static_cast<int>(w.size()), 0, 0, &regs) >= 0;
  };
  std::string out;
  for (size_t i = 0; i < subject.size();) {
    char c = subject[i++];
    // No word begins with a NUL.
    if (c == '\0' || regex_search(&buf, &c, 1, 0, 0, nullptr) < 0) {
      out += "other{" + std::string(c ? 1 : 0, c) + "} ";
      continue;
    }
    std::string word(1, c);
    bool fresh = false;
    for (; i < subject.size(); ++i) {
      word += subject[i];
      fresh = search(word);
      if (fresh && regs.end[0] == static_cast<regoff_t>(word.size())) continue;
      word.pop_back();
      break;
    }
    if (!fresh) fresh = search(word);
    size_t from = 0, to = word.size();
    if (fresh && regs.num_regs > 1 && regs.start[1] != -1) {
      from = static_cast<size_t>(regs.start[1]);
      to = static_cast<size_t>(regs.end[1]);
    } else if (fresh) {
      to = static_cast<size_t>(regs.end[0]);
    }
    out += dump_word(word.substr(from, to - from), word);
  }
  release_pattern_buffer(&buf, &regs);
  return out + "end";
}

std::string reader_tokens(const std::string& pattern, const std::string& subject) {
  init_input_stack();
  set_word_syntax(pattern.c_str());
  push_input_file(file_with(subject), "in.txt", true);
  std::string out;
  for (;;) {
    token_data td;
    token_type type = read_token(&td, nullptr);
    if (type == token_type::end_of_input) return out + "end";
    if (type == token_type::word)
      out += dump_word(td.text, td.source_text);
    else
      out += std::string("other{") + td.text + "} ";
  }
}

TEST(WordReader, SameWordsAsASearchAfterEveryByte) {
  std::mt19937 rng(20270104);
  int patterns = 0, followed = 0;
  size_t words = 0;
  while (patterns < 3000) {
    std::string pattern = random_pattern(&rng, 0);
    pattern_buffer probe;
    prepare_pattern_buffer(&probe, nullptr);
    // Bad or too big; long ones cost the engine much and find no more.
    if (pattern.size() > 40 || regex_compile(pattern.data(), pattern.size(), &probe)) continue;
    regex_release(&probe);
    ++patterns;
    prefix_matcher* m = compile_prefix_matcher(pattern.data(), pattern.size());
    followed += m != nullptr;
    free_prefix_matcher(m);
    // Short subjects end inside words more often; long ones hold long words.
    for (int length : {6, 40}) {
      std::string subject = random_subject(&rng, length);
      std::string want = reference_tokens(pattern, subject);
      ASSERT_EQ(reader_tokens(pattern, subject), want)
          << "pattern " << pattern << " on \"" << subject << "\"";
      for (size_t at = 0; (at = want.find("word{", at)) != std::string::npos; ++at) ++words;
    }
  }
  init_input_stack();
  set_word_syntax("");
  // Most patterns are followed byte by byte; those with a back-reference not.
  EXPECT_GT(followed, patterns * 8 / 10);
  EXPECT_LT(followed, patterns);
  EXPECT_GT(words, 20000u);
}

// A change of syntax back to a recent pattern reuses its matcher: each must
// still read the words of its own pattern, also among patterns of one length.
TEST(WordReader, SyntaxesChangedBackAndForth) {
  const char* const patterns[] = {"[a-b]+",        "[a-c]+",  "[b-c]+",    "a\\|b+",
                                  "%\\([a-c]*\\)", "[a-c]*$", "\\(a\\)\\1"};
  const std::string subject = "abc%bca cab\naab%\ncc%c bb";
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    std::string pattern = patterns[rng() % std::size(patterns)];
    ASSERT_EQ(reader_tokens(pattern, subject), reference_tokens(pattern, subject))
        << pattern << " in round " << round;
  }
  init_input_stack();
  set_word_syntax("");
}

// The matcher alone, against the same searches: how far a word goes, and
// where the longest match of the word and the byte that ended it ends.
TEST(WordReader, PrefixMatcherAgreesWithTheEngine) {
  std::mt19937 rng(104);
  int compared = 0;
  for (int k = 0; k < 3000; ++k) {
    std::string pattern = random_pattern(&rng, 0);
    pattern_buffer buf;
    match_registers regs;
    prepare_pattern_buffer(&buf, &regs);
    if (regex_compile(pattern.data(), pattern.size(), &buf)) continue;
    prefix_matcher* m = compile_prefix_matcher(pattern.data(), pattern.size());
    for (int round = 0; m && round < 8; ++round) {
      std::string s = random_subject(&rng, 12);
      prefix_start(m, static_cast<unsigned char>(s[0]));
      size_t length = 1;
      while (length < s.size() && prefix_extend(m, static_cast<unsigned char>(s[length]))) ++length;
      // Every prefix taken matched whole; the one refused did not.
      for (size_t n = 2; n <= length; ++n) {
        ASSERT_EQ(regex_search(&buf, s.data(), static_cast<int>(n), 0, 0, &regs), 0)
            << pattern << " on \"" << s.substr(0, n) << "\"";
        ASSERT_EQ(regs.end[0], static_cast<regoff_t>(n)) << pattern << " on \"" << s << "\"";
      }
      if (length < s.size()) {
        int n = static_cast<int>(length + 1);
        bool found = regex_search(&buf, s.data(), n, 0, 0, &regs) == 0;
        ASSERT_FALSE(found && regs.end[0] == n) << pattern << " on \"" << s.substr(0, n) << "\"";
        ASSERT_EQ(prefix_refused_match_end(m), found ? regs.end[0] : -1)
            << pattern << " on \"" << s.substr(0, n) << "\"";
      }
      ++compared;
    }
    free_prefix_matcher(m);
    release_pattern_buffer(&buf, &regs);
  }
  EXPECT_GT(compared, 15000);
}

}  // namespace
