// Tokenizer and word syntax over small inputs, compared as token dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "input/input.h"
#include "input_fixtures.h"

using namespace std::literals;

namespace {

// Delimiters and word pattern of one case; a null begin keeps the default.
struct syntax {
  const char* quotes[2];
  const char* comments[2];
  // The pattern is matched against the whole bytes of a word; if it has a group 1, that group
  // becomes the token's text.
  const char* word;
};

constexpr syntax defaults = {{nullptr, nullptr}, {nullptr, nullptr}, nullptr};

// Only null leaves a setting alone. An empty string is passed on and has its own effect: {"", ""}
// turns quotes off, while {"[", nullptr} keeps "[" and gets the apostrophe as its end.
void start_input(const syntax& s, std::string_view file_text, const char* pushed) {
  // The tables run many cases in one process and count on this call to bring back the default
  // delimiters and word rule. One case sets "[" as begin quote and a later one with defaults
  // expects the backquote again, so it must come before the setters.
  init_input_stack();
  if (s.quotes[0]) set_quote_delimiters(s.quotes[0], s.quotes[1]);
  if (s.comments[0]) set_comment_delimiters(s.comments[0], s.comments[1]);
  if (s.word) set_word_syntax(s.word);
  push_input_file(file_with(file_text), "in.txt", true);
  // Pushed after the file, so it is read first: "ab" over a file "cd e" gives word{abcd}.
  if (pushed) push_text(pushed);
}

// Stops at the first NUL, which is why a NUL token shows as other{} and a quoted string holding
// one shows only the part before it.
std::string escaped(const char* s) {
  std::string out;
  for (; *s; ++s) {
    // Unsigned, so that a byte such as 0xe9 prints as \xe9 and not as a sign-extended ffffffe9.
    auto c = static_cast<unsigned char>(*s);
    if (c == '\n') {
      out += "\\n";
    } else if (c < 32 || c >= 127) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Text is read only for the token types that print it; the others give a fixed name.
std::string dump_token(token_type type, const token_data& td) {
  switch (type) {
    case token_type::end_of_input:
      return "end";
    case token_type::builtin_token:
      return "builtin";
    case token_type::open_paren:
      return "open";
    case token_type::comma:
      return "comma";
    case token_type::close_paren:
      return "close";
    case token_type::quoted_text:
      return "quoted{" + escaped(td.text) + "}";
    case token_type::other_char:
      return "other{" + escaped(td.text) + "}";
    case token_type::word:
      // Compares contents. The second part appears only when the name differs from the bytes read,
      // as in word{foo|%foo} for a pattern whose group 1 leaves out the "%".
      if (std::string_view(td.text) == td.source_text) return "word{" + escaped(td.text) + "}";
      return "word{" + escaped(td.text) + "|" + escaped(td.source_text) + "}";
  }
  return "?";
}

// Reads to the end of input; with_lines appends "@line" to every token.
std::string dump_tokens(bool with_lines = false) {
  // Tokens are joined by single spaces, and a space in the input shows as other{ }, so the two
  // stay distinguishable.
  std::string out;
  for (;;) {
    token_data td;
    int line = -1;
    token_type type = read_token(&td, &line);
    if (!out.empty()) out += ' ';
    out += dump_token(type, td);
    // Returns before the line is added, so "end" carries no "@line" even with with_lines.
    if (type == token_type::end_of_input) return out;
    if (with_lines) {
      out += '@';
      out += std::to_string(line);
    }
  }
}

struct tokenizer_case {
  const char* name;
  syntax syn;
  // A view, so that text written with the sv suffix keeps its NUL bytes: "a\0b"sv has three bytes,
  // where a plain literal would stop after "a".
  std::string_view file_text;  // the bottom block, a file
  const char* pushed;          // a string block on top of it, or null
  const char* want;
};

// The expected dumps show that a quoted string loses its outer quotes but keeps nested ones, while
// a comment comes back as quoted text with both its delimiters.
const tokenizer_case delimiter_cases[] = {
    // Default delimiters
    {"call", defaults, "define(`x',y)", nullptr,
     "word{define} open quoted{x} comma word{y} close end"},
    {"nested quotes", defaults, "`a`b'c'", nullptr, "quoted{a`b'c} end"},
    {"empty quoted", defaults, "`'x", nullptr, "quoted{} word{x} end"},
    {"comment keeps delimiters", defaults, "# x\nz", nullptr, "quoted{# x\\n} word{z} end"},
    {"quote in comment", defaults, "#`a\n'", nullptr, "quoted{#`a\\n} other{'} end"},
    {"comment in quotes", defaults, "`#a'", nullptr, "quoted{#a} end"},
    {"word characters", defaults, "_a1 9b", nullptr, "word{_a1} other{ } other{9} word{b} end"},
    {"high bytes are no letters", defaults, "\xe9t", nullptr, "other{\\xe9} word{t} end"},
    {"quote after word", defaults, "a`b'", nullptr, "word{a} quoted{b} end"},
    {"word spans blocks", defaults, "cd e", "ab", "word{abcd} other{ } word{e} end"},
    // Changed delimiters
    {"brackets", {{"[", "]"}, {}, nullptr}, "[[a]]", nullptr, "quoted{[a]} end"},
    {"equal delimiters do not nest",
     {{"|", "|"}, {}, nullptr},
     "|a|b||",
     nullptr,
     "quoted{a} word{b} quoted{} end"},
    {"comment wins over word",
     {{}, {"rem", nullptr}, nullptr},
     "remark\nx",
     nullptr,
     "quoted{remark\\n} word{x} end"},
    {"failed comment start is read again",
     {{}, {"rem", nullptr}, nullptr},
     "rex",
     nullptr,
     "word{rex} end"},
    {"letter quote never opens", {{"q", "p"}, {}, nullptr}, "qap", nullptr, "word{qap} end"},
    {"multi-byte quotes",
     {{"<<", ">>"}, {}, nullptr},
     "<<a<<b>>c>>",
     nullptr,
     "quoted{a<<b>>c} end"},
    {"half a begin quote", {{"<<", ">>"}, {}, nullptr}, "<x", nullptr, "other{<} word{x} end"},
    {"half an end quote", {{"<<", ">>"}, {}, nullptr}, "<<a>b>>", nullptr, "quoted{a>b} end"},
    {"begin quote split across blocks", {{"<<", ">>"}, {}, nullptr}, "<a>>", "<", "quoted{a} end"},
    {"end quote split across blocks",
     {{"<<", ">>"}, {}, nullptr},
     ">b",
     "<<a>",
     "quoted{a} word{b} end"},
    {"multi-byte comment",
     {{}, {"/*", "*/"}, nullptr},
     "/* a * b */x",
     nullptr,
     "quoted{/* a * b */} word{x} end"},
    {"comment end defaults to newline",
     {{}, {";", ""}, nullptr},
     ";a\nb",
     nullptr,
     "quoted{;a\\n} word{b} end"},
    {"quotes off", {{"", ""}, {}, nullptr}, "`a'", nullptr, "other{`} word{a} other{'} end"},
    {"comments off", {{}, {"", ""}, nullptr}, "#a", nullptr, "other{#} word{a} end"},
    {"end quote defaults to apostrophe",
     {{"[", nullptr}, {}, nullptr},
     "[a'",
     nullptr,
     "quoted{a} end"},
    // NUL bytes
    {"NUL is an empty other_char", defaults, "a\0b"sv, nullptr, "word{a} other{} word{b} end"},
    {"NUL cuts a quoted string", defaults, "`a\0b'c"sv, nullptr, "quoted{a} word{c} end"},
    {"NUL cuts a comment", defaults, "#a\0b\nc"sv, nullptr, "quoted{#a} word{c} end"},
};

TEST(Tokenizer, DelimitersAndWords) {
  for (const tokenizer_case& t : delimiter_cases) {
    start_input(t.syn, t.file_text, t.pushed);
    // A mismatch does not end the loop, so one run reports each failing case by name.
    EXPECT_EQ(dump_tokens(), t.want) << t.name;
  }
}

// A word grows byte by byte, so its first byte must match alone: "%[a-z]+" finds no word in "%a",
// but "%\([a-z]*\)" accepts "%" with an empty name.
const tokenizer_case word_syntax_cases[] = {
    {"digits make words",
     {{}, {}, "[_a-zA-Z0-9]+"},
     "123 a",
     nullptr,
     "word{123} other{ } word{a} end"},
    {"group 1 is the name",
     {{}, {}, "%\\([a-z]*\\)\\|[a-z]+"},
     "%foo bar %",
     nullptr,
     "word{foo|%foo} other{ } word{bar} other{ } word{|%} end"},
    {"empty match makes every byte a word",
     {{}, {}, "[a-z]*"},
     "(a)",
     nullptr,
     "word{|(} word{a} word{|)} end"},
    {"pattern needing two bytes finds no word",
     {{}, {}, "%[a-z]+"},
     "%a",
     nullptr,
     "other{%} other{a} end"},
    // The second byte fails where the first alone matched: the name must come
    // from this word, not from the registers of the longer word before it.
    {"first search fails",
     {{}, {}, "a$\\|%\\([b-z]*\\)"},
     "%bcdef ab",
     nullptr,
     "word{bcdef|%bcdef} other{ } word{a} other{b} end"},
    {"one-byte word at the end", {{}, {}, "%\\([a-z]*\\)"}, "x%", nullptr, "other{x} word{|%} end"},
    {"user word spans blocks",
     {{}, {}, "[a-z0-9]+"},
     "3d e",
     "ab",
     "word{ab3d} other{ } word{e} end"},
    {"default pattern restores the rule",
     {{}, {}, "[_a-zA-Z][_a-zA-Z0-9]*"},
     "1a",
     nullptr,
     "other{1} word{a} end"},
};

TEST(WordSyntax, UserPatterns) {
  for (const tokenizer_case& t : word_syntax_cases) {
    start_input(t.syn, t.file_text, t.pushed);
    EXPECT_EQ(dump_tokens(), t.want) << t.name;
  }
}

// The runs copied straight off a string block or a file must not differ
// from reading byte by byte: the same text read from a file, from one string
// block and from one block per byte gives the same tokens.
TEST(Tokenizer, BlockBoundariesDoNotChangeTokens) {
  // Each entry needs a non-null end quote and begin comment, since the closing steps below use
  // both directly.
  const syntax syntaxes[] = {
      {{"<<", ">>"}, {"#", nullptr}, nullptr},
      {{"`", "'"}, {"/*", "*/"}, nullptr},
  };
  // Halves such as "<" and "/" are included so that delimiters also form from neighbouring pieces:
  // "<" then "<" opens a quote.
  const char* pieces[] = {"<<", ">>", "<",  ">",  "`", "'", "#", "/*", "*/", "*",
                          "/",  "\n", "ab", "_9", "7", "(", ",", ")",  " "};
  unsigned seed = 12345;  // fixed: the same texts every run
  for (const syntax& syn : syntaxes) {
    for (int round = 0; round < 300; ++round) {
      std::string text;
      for (int i = 0; i < 40; ++i) {
        // Unsigned arithmetic wraps without undefined behaviour. The index comes from the upper
        // bits because the low bits of such a generator repeat in short cycles. The seed runs on
        // from round to round, so the two syntaxes get different texts.
        seed = seed * 1103515245u + 12345u;
        text += pieces[(seed >> 16) % std::size(pieces)];
      }
      // Close whatever is still open.
      for (int i = 0; i < 45; ++i) text += syn.quotes[1];
      // Closes a comment that was still open and so swallowed the end quotes above.
      text += syn.comments[0][0] == '#' ? "\n" : "*/";

      start_input(syn, text, nullptr);
      std::string from_file = dump_tokens();
      // The file is empty here, so the tokens come from the string block alone.
      start_input(syn, "", text.c_str());
      std::string from_string = dump_tokens();
      start_input(syn, "", nullptr);
      // Last byte first, because the block pushed last is read first: for "ab", "b" is pushed and
      // then "a" on top. The test-then-decrement lets the unsigned index reach 0 without wrapping
      // inside the loop.
      for (size_t i = text.size(); i-- > 0;) push_text(std::string(1, text[i]).c_str());
      std::string from_bytes = dump_tokens();
      // Stops at the first difference and prints the text that caused it.
      ASSERT_EQ(from_file, from_string) << text;
      ASSERT_EQ(from_file, from_bytes) << text;
    }
  }
}

TEST(WordSyntax, EmptyAndDefaultPatternReturnToBuiltinRule) {
  init_input_stack();
  set_word_syntax("[0-9]+");
  EXPECT_FALSE(default_word_syntax);
  set_word_syntax("");
  EXPECT_TRUE(default_word_syntax);
  // Leaves the default again, so that the next check proves the full default pattern is recognised
  // and does not just see the flag left by the empty one.
  set_word_syntax("[0-9]+");
  set_word_syntax("[_a-zA-Z][_a-zA-Z0-9]*");
  EXPECT_TRUE(default_word_syntax);
}

TEST(WordSyntax, BadPatternKeepsSyntaxInForce) {
  init_input_stack();
  set_word_syntax("[0-9]+");
  // Capture starts after the valid pattern is set, so the text compared belongs to the bad pattern
  // alone.
  testing::internal::CaptureStderr();
  set_word_syntax("\\(");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qz: bad regular expression `\\(': Unmatched ( or \\(\n");
  EXPECT_FALSE(default_word_syntax);
  push_input_file(file_with("12a"), "in.txt", true);
  // Shows that "[0-9]+" still works: the default rule would give other{1} other{2} word{a}.
  EXPECT_EQ(dump_tokens(), "word{12} other{a} end");
}

TEST(Tokenizer, PeekTokenTypeConsumesNothing) {
  // "<x" begins like a quote and "rex" like a comment, so peeking has to look past the first byte
  // and still leave all of them for the read that follows.
  start_input({{"<<", ">>"}, {"rem", nullptr}, nullptr}, "<<q>> <x rex remy\n(", nullptr);
  std::string seen;
  for (;;) {
    // Peeks once before each read, the end included; the final dump then shows that no byte was
    // lost or read twice.
    token_type peeked = peek_token_type();
    token_data td;
    token_type read = read_token(&td, nullptr);
    EXPECT_EQ(peeked, read) << dump_token(read, td);
    if (!seen.empty()) seen += ' ';
    seen += dump_token(read, td);
    if (read == token_type::end_of_input) break;
  }
  EXPECT_EQ(seen,
            "quoted{q} other{ } other{<} word{x} other{ } word{rex} other{ } "
            "quoted{remy\\n} open end");
}

// Lines: a newline belongs to the line it ends; the last line needs none.
TEST(Tokenizer, LineNumbersOfTokenStarts) {
  start_input(defaults, "a\nb\n\n`x\ny'c", nullptr);
  EXPECT_EQ(dump_tokens(true),
            "word{a}@1 other{\\n}@1 word{b}@2 other{\\n}@2 other{\\n}@3 quoted{x\\ny}@4 "
            "word{c}@5 end");
}

TEST(Tokenizer, IncludedFileKeepsLineStateApart) {
  start_input(defaults, "x\ny", nullptr);
  token_data td;
  int line = 0;
  ASSERT_EQ(read_token(&td, &line), token_type::word);
  // The included file ends with a newline; the includer's own newline must
  // still count for its line 1.
  push_input_file(file_with("p\n"), "inc.txt", true);
  EXPECT_EQ(dump_tokens(true), "word{p}@1 other{\\n}@1 other{\\n}@1 word{y}@2 end");
}

void read_all_tokens() {
  token_data td;
  // The loop needs no body, as each token overwrites the last. Returning at all means no fatal
  // error was raised.
  while (read_token(&td, nullptr) != token_type::end_of_input) {
  }
}

TEST(TokenizerDeathTest, EndOfFileInsideTokenIsFatalAtItsStart) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a\n`b\nc", "^qz:in.txt:2: ERROR: end of file in string\n$"},
      {"\n\nx #b", "^qz:in.txt:3: ERROR: end of file in comment\n$"},
  };
  for (const auto& t : cases) {
    // The statement runs in a child process, so the fatal exit does not end the test. Its closing
    // exit(0) makes a missing error fail, because status 1 is expected.
    EXPECT_EXIT(
        {
          start_input(defaults, t.text, nullptr);
          read_all_tokens();
          exit(0);
        },
        testing::ExitedWithCode(1), t.message);
  }
}

}  // namespace
