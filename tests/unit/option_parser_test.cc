#include "support/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"

namespace {

// Runs the parser over argv with qz's own option tables and dumps what it
// returns: "X" for an option without argument, "X[arg]" with one, long-only
// codes as numbers, "1[word]" for operands, and at the end "done@N" (N: the
// index of the first operand after "--") or the error text.
std::string parse_dump(std::vector<const char*> words, bool posixly_correct = false) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("prog"));
  for (const char* w : words) argv.push_back(const_cast<char*>(w));
  option_parser p;
  init_option_parser(&p, static_cast<int>(argv.size()), argv.data(), command_line_short_options,
                     command_line_long_options, command_line_long_option_count, posixly_correct);
  std::string out;
  for (;;) {
    int code = next_option(&p);
    if (code == option_done) return out + "done@" + std::to_string(p.index);
    if (code == option_error) return out + p.error;
    if (code > ' ' && code < 127)
      out += static_cast<char>(code);
    else
      out += std::to_string(code);
    if (p.argument) out += std::string("[") + p.argument + "]";
    out += " ";
  }
}

struct parse_case {
  std::vector<const char*> argv;
  const char* want;
};

TEST(OptionParser, Table) {
  const parse_case cases[] = {
      // Operands in order, mixed with options; a lone "-" is an operand.
      {{}, "done@1"},
      {{"a", "-Q", "-", "b"}, "1[a] Q 1[-] 1[b] done@5"},
      {{"", "x"}, "1[] 1[x] done@3"},
      // "--" ends options; what follows is left for the caller.
      {{"a", "--", "-Q", "b"}, "1[a] done@3"},
      {{"--"}, "done@2"},
      // Grouping and attached or separate required arguments.
      {{"-Qs"}, "Q s done@2"},
      {{"-DX=1", "-D", "Y=2"}, "D[X=1] D[Y=2] done@4"},
      {{"-QsDX"}, "Q s D[X] done@2"},
      {{"-QD", "-x"}, "Q D[-x] done@3"},
      {{"-D", "--"}, "D[--] done@3"},
      // The optional argument of -d only attached.
      {{"-daeq"}, "d[aeq] done@2"},
      {{"-d", "aeq"}, "d 1[aeq] done@3"},
      {{"-Qd"}, "Q d done@2"},
      {{"-dV", "-Ed"}, "d[V] E d done@3"},
      // Long options: exact names, prefixes, "=" and next-word arguments.
      {{"--debug"}, "d done@2"},
      {{"--debug=ft"}, "d[ft] done@2"},
      {{"--debug=", "x"}, "d[] 1[x] done@3"},
      {{"--debugf=f"}, "128[f] done@2"},
      {{"--debugfile", "f"}, "128[f] done@3"},
      {{"--def", "a=b", "--define=c"}, "D[a=b] D[c] done@4"},
      {{"--define", "--quiet"}, "D[--quiet] done@3"},
      {{"--q", "--si", "--sy"}, "Q Q s done@4"},
      {{"--trac", "--trad"}, "t[--trad] done@3"},
      {{"--trad", "--trac=x"}, "G t[x] done@3"},
      {{"--e=x", "--er=y"}, "o[x] o[y] done@3"},
      {{"--warn"}, "130 done@2"},
      {{"--warn=", "--warn-macro-sequence=a"}, "130[] 130[a] done@3"},
      {{"--zyn", "--hel"}, "g 131 done@3"},
      {{"--vers"}, "132 done@2"},
      // Ambiguous prefixes: the word as typed.
      {{"--s"}, "prog: option `--s' is ambiguous\n"},
      {{"--deb"}, "prog: option `--deb' is ambiguous\n"},
      {{"--de=x"}, "prog: option `--de=x' is ambiguous\n"},
      {{"--d"}, "prog: option `--d' is ambiguous\n"},
      {{"--tra"}, "prog: option `--tra' is ambiguous\n"},
      {{"--=x"}, "prog: option `--=x' is ambiguous\n"},
      // Unknown long options: everything after the dashes.
      {{"--frobnicate"}, "prog: unrecognized option `--frobnicate'\n"},
      {{"--debugx=1"}, "prog: unrecognized option `--debugx=1'\n"},
      {{"-Q", "--nope=x"}, "Q prog: unrecognized option `--nope=x'\n"},
      // Arguments that are not allowed or missing.
      {{"--qui=1"}, "prog: option `--quiet' doesn't allow an argument\n"},
      {{"--help=x"}, "prog: option `--help' doesn't allow an argument\n"},
      {{"--def"}, "prog: option `--def' requires an argument\n"},
      {{"a", "--trace"}, "1[a] prog: option `--trace' requires an argument\n"},
      {{"-D"}, "prog: option requires an argument -- D\n"},
      {{"-Qt"}, "Q prog: option requires an argument -- t\n"},
      // Unknown short letters, ":" included.
      {{"-x"}, "prog: invalid option -- x\n"},
      {{"-Qz"}, "Q prog: invalid option -- z\n"},
      {{"-:"}, "prog: invalid option -- :\n"},
      {{"-Q-"}, "Q prog: invalid option -- -\n"},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const char* w : c.argv) words += std::string(" ") + w;
    EXPECT_EQ(parse_dump(c.argv), c.want) << "argv:" << words;
  }
}

TEST(OptionParser, PosixlyCorrectWordsUnknownLetterAsIllegal) {
  EXPECT_EQ(parse_dump({"-Qx"}, true), "Q prog: illegal option -- x\n");
  // The other messages keep their wording.
  EXPECT_EQ(parse_dump({"-D"}, true), "prog: option requires an argument -- D\n");
  EXPECT_EQ(parse_dump({"--s"}, true), "prog: option `--s' is ambiguous\n");
}

TEST(OptionParser, RowsThatAgreeAreNotAmbiguous) {
  // Two spellings of one option share a prefix without being ambiguous; the
  // first row wins.
  const long_option options[] = {
      {"color", option_argument::none, 'c'},
      {"colour", option_argument::none, 'c'},
      {"column", option_argument::required, 'k'},
  };
  char* argv[] = {const_cast<char*>("p"), const_cast<char*>("--colo"), const_cast<char*>("--col"),
                  nullptr};
  option_parser p;
  init_option_parser(&p, 3, argv, "ck:", options, 3, false);
  EXPECT_EQ(next_option(&p), 'c');
  EXPECT_EQ(next_option(&p), option_error);
  EXPECT_EQ(p.error, "p: option `--col' is ambiguous\n");
}

TEST(LenientDecimal, Table) {
  const struct {
    const char* text;
    int want;
  } cases[] = {
      {"509", 509},
      {"  42", 42},
      {"\t-5", -5},
      {"+7", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"--5", 0},
      {"- 5", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"99999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_lenient_decimal(c.text), c.want) << c.text;
}

}  // namespace
