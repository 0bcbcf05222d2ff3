// regexp and patsubst against each other on generated patterns: regexp's
// offset, regexp's replacement of the match and patsubst's first replacement
// must describe the same match.  They ask the regular-expression service for
// different things (the offset alone, the match's bounds, the groups), so a
// route that finds another match, or none, shows here.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "builtins/builtin.h"
#include "support/regex_service.h"

namespace {

// A builtin's output for a call with the given arguments (argv[0] first).
std::string call_builtin(builtin_handler handler, const std::vector<std::string>& texts) {
  std::vector<token_data> tokens(texts.size());
  std::vector<token_data*> argv;
  for (size_t i = 0; i < texts.size(); ++i) {
    tokens[i].kind = token_data_type::text;
    tokens[i].text = texts[i].c_str();
    argv.push_back(&tokens[i]);
  }
  arena out;
  arena_init(&out);
  arena_grow(&out, "", 0);
  handler(&out, static_cast<int>(argv.size()), argv.data());
  std::string result(arena_base(&out), arena_object_size(&out));
  arena_destroy(&out);
  return result;
}

// Empty when the three forms agree, else what they said.
std::string disagreement(const std::string& pattern, const std::string& subject) {
  std::string offset = call_builtin(qz_regexp, {"regexp", subject, pattern});
  std::string bracketed = call_builtin(qz_regexp, {"regexp", subject, pattern, "[\\&]"});
  std::string replaced = call_builtin(qz_patsubst, {"patsubst", subject, pattern, "<\\&>"});
  int at = std::stoi(offset);
  bool agree;
  if (at < 0) {
    agree = bracketed.empty() && replaced == subject;
  } else {
    std::string match = bracketed.size() >= 2 ? bracketed.substr(1, bracketed.size() - 2) : "";
    std::string prefix = subject.substr(0, static_cast<size_t>(at)) + "<" + match + ">";
    agree = bracketed.size() >= 2 && bracketed.front() == '[' && bracketed.back() == ']' &&
            subject.compare(static_cast<size_t>(at), match.size(), match) == 0 &&
            replaced.compare(0, prefix.size(), prefix) == 0;
  }
  if (agree) return "";
  return "/" + pattern + "/ on \"" + subject + "\": regexp " + offset + ", regexp [\\&] " +
         bracketed + ", patsubst <\\&> " + replaced;
}

// Small patterns of every kind of piece: groups (nested, empty, with
// alternatives), stacked postfix operators, back-references, anchors and
// the word and subject tests.  A back-reference is never repeated: the
// engine may search such a pattern without end, which the program stops as
// too costly, ending the run.
std::string random_pattern(std::mt19937* rng) {
  static const char* const items[] = {"a", "b", ".", "[ab]", "[^a]", "\\w", "x"};
  static const char* const tests[] = {"$", "\\`", "\\'", "\\b", "\\B", "\\<", "\\>"};
  auto pick = [&](int n) { return static_cast<int>((*rng)() % static_cast<unsigned>(n)); };
  std::string p;
  if (pick(2) == 0) p += '^';
  int open = 0, closed = 0;
  int pieces = 1 + pick(6);
  for (int i = 0; i < pieces; ++i) {
    bool back_reference = false;
    switch (pick(9)) {
      case 0:
      case 1:
        p += items[pick(7)];
        break;
      case 2:
        p += "\\(";
        ++open;
        if (pick(3) == 0) p += '^';
        continue;
      case 3:
        if (open == 0) continue;
        p += "\\)";
        --open;
        ++closed;
        break;
      case 4:
        if (open > 0 || pick(2) == 0) p += "\\|";
        continue;
      case 5:
        if (closed == 0) continue;
        p += "\\";
        p += static_cast<char>('1' + pick(closed));
        back_reference = true;
        break;
      case 6:
        p += tests[pick(7)];
        continue;
      case 7:
        p += "\\(\\)";
        ++closed;
        break;
      default:
        p += items[pick(3)];
        break;
    }
    if (back_reference) continue;
    for (int k = pick(4) == 0 ? 1 + pick(3) : 0; k > 0; --k) p += "*+?"[pick(3)];
  }
  while (open-- > 0) p += "\\)";
  // Most of the disagreeing patterns ended in a back-reference.
  if (closed > 0 && pick(2) == 0) {
    p += "\\";
    p += static_cast<char>('1' + pick(closed));
  }
  return p;
}

std::string random_subject(std::mt19937* rng) {
  static const char alphabet[] = "abx \n";
  std::string s;
  for (int n = static_cast<int>((*rng)() % 6); n > 0; --n) s += alphabet[(*rng)() % 5];
  return s;
}

bool compiles(const std::string& pattern) {
  pattern_buffer buf;
  prepare_pattern_buffer(&buf, nullptr);
  if (regex_compile(pattern.data(), pattern.size(), &buf)) return false;
  regex_release(&buf);
  return true;
}

// Repeated groups that can match empty before a back-reference were where
// the forms parted; every other pattern is held to the same.
TEST(RegexConsistency, RegexpAndPatsubstFindTheSameMatch) {
  struct fixed_case {
    const char* pattern;
    const char* subject;
  };
  const fixed_case reported[] = {{"^\\(\\)?+\\1", "a"},
                                 {"^\\(\\)+\\1", "xbb"},
                                 {"^\\(a*\\)+\\1", "abbb"},
                                 {"^\\(\\|a\\)+\\1", ""},
                                 {"\\(\\(\\)*\n\\)*\\2\n", "\n\n"}};
  for (const fixed_case& c : reported) EXPECT_EQ(disagreement(c.pattern, c.subject), "");
  EXPECT_EQ(call_builtin(qz_regexp, {"regexp", "a", "^\\(\\)?+\\1", "[\\&]"}), "[]");
  EXPECT_EQ(call_builtin(qz_patsubst, {"patsubst", "a", "^\\(\\)?+\\1", "<\\&>"}), "<>a");

  std::mt19937 rng(27);
  int tried = 0, failed = 0;
  while (tried < 12000) {
    std::string pattern = random_pattern(&rng);
    if (!compiles(pattern)) continue;
    ++tried;
    for (int k = 0; k < 3; ++k) {
      std::string problem = disagreement(pattern, random_subject(&rng));
      if (problem.empty()) continue;
      if (++failed <= 20) ADD_FAILURE() << problem;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << tried << " patterns";
}

}  // namespace
