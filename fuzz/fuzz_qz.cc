// Fuzz target: a whole run of qz on arbitrary input text.  The first two
// bytes choose the options (tracing and debug output, sync lines, a user word
// syntax, traditional mode, prefixed builtins, fatal warnings, a small hash
// table, the nesting limit, freezing at the end); the rest is the input file.
// A file "inc.qz" is there to be included.  Built twice: against the normal
// limits, and against tiny buffers with a small diversion budget so that
// diversions reach temporary files early.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "whole_run.h"

namespace {

// Word syntaxes of -W: the default rule spelt out, single characters,
// groups, alternatives, and patterns that can match the empty text.
const char* const word_syntaxes[] = {
    "[_a-zA-Z][_a-zA-Z0-9]*",
    "[a-z]+",
    "[^ \t\n(),`']",
    "\\([_a-z]*\\)\\([0-9]*\\)",
    "@[a-z]+\\|[a-z]+",
    "[a-z]*",
    ".",
    "\\(",
};

const char* const nesting_limits[] = {"16", "64", "250", "1000"};

const char* const included_text =
    "included`'__file__:__line__\n"
    "define(`incdef', `[$1|$#|$@]')incdef(a, `b', (c))\n"
    "divert(1)in diversion 1\ndivert(-1)dropped\ndivert`'dnl\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 64 * 1024) return 0;
  uint8_t a = data[0], b = data[1];
  std::vector<std::string> args{"qz"};
  if (a & 1) {
    args.push_back("-dV");
    args.push_back("-l");
    args.push_back("12");
  }
  if (a & 2) args.push_back("-s");
  if (a & 4) args.push_back(std::string("-W") + word_syntaxes[(b >> 4) & 7]);
  if (a & 8) args.push_back("-G");
  if (a & 16) args.push_back("-P");
  if (a & 32) args.push_back("-E");
  if (a & 64) args.push_back("-H3");
  args.push_back("-L");
  args.push_back(nesting_limits[b & 3]);
  if (b & 4) args.push_back("-tdefine");
  if (b & 8) args.push_back("-Qi");
  if (a & 128) args.push_back("-Ffrozen.qzf");
  args.push_back("in.qz");
  std::vector<scratch_file> files{
      {"in.qz", std::string(reinterpret_cast<const char*>(data) + 2, size - 2)},
      {"inc.qz", included_text},
  };
  run_whole(args, files);
  return 0;
}
