// Fuzz target: a whole run of qz on arbitrary input text.  The first two
// bytes choose the options (tracing and debug output, sync lines, a user word
// syntax, traditional mode, prefixed builtins, fatal warnings, a small hash
// table, the nesting limit, freezing at the end); the rest is the input file.
// A file "inc.qz" is there to be included, and "lib.qz" along the include
// path.  With the top bit of the second byte set the input is standard
// input instead, from a regular file and then from a pipe fed in pieces,
// and the two runs must agree.  Built twice: against the normal limits, and against tiny buffers
// with a small diversion budget so that diversions reach temporary files
// early.  The second build also runs every input through a plain build of
// the normal limits (QZ_FUZZ_REFERENCE): the two must agree byte for byte on
// the output, the messages, the status and the frozen file, since buffer
// sizes and the place a diversion is kept must never show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

// 0 is no limit: the stack guard must then stop deep recursion with its message.
const char* const nesting_limits[] = {"16", "64", "250", "0"};

const char* const included_text =
    "included`'__file__:__line__\n"
    "define(`incdef', `[$1|$#|$@]')incdef(a, `b', (c))\n"
    "divert(1)in diversion 1\ndivert(-1)dropped\ndivert`'dnl\n";

// Found along the include path (-Isub).
const char* const library_text = "define(`lib', `library $1')lib(`loaded')__file__\n";

// Outputs this large, or a run out of memory, end differently in two
// builds or two ways of reading without either being wrong.
bool comparable(const std::string& out, const std::string& err) {
  const size_t limit = 16u << 20;
  return out.size() < limit && err.size() < limit &&
         err.find("memory exhausted") == std::string::npos;
}

// Standard input read from a pipe, in pieces and with pauses, must give what
// the same bytes give from a regular file.
// Traditional maketemp writes the process number, which differs from run to
// run.
bool names_its_process(const std::vector<std::string>& args, const std::string& input) {
  bool traditional = false;
  for (const std::string& a : args) traditional = traditional || a == "-G";
  return traditional && input.find("maketemp") != std::string::npos;
}

void compare_with_pipe(const std::vector<std::string>& args, const std::vector<scratch_file>& files,
                       int status, unsigned seed) {
  if (names_its_process(args, files[0].content)) return;
  std::string out = read_scratch_file("stdout");
  std::string err = read_scratch_file("stderr");
  std::string frozen = read_scratch_file("frozen.qzf");
  if (!comparable(out, err)) return;
  child_input piped;
  piped.kind = child_input::pipe;
  piped.seed = seed;
  int pipe_status = run_whole(args, files, {}, piped);
  if (pipe_status < 0) return;
  std::string pipe_out = read_scratch_file("stdout");
  std::string pipe_err = read_scratch_file("stderr");
  if (!comparable(pipe_out, pipe_err)) return;
  const char* what = nullptr;
  if (pipe_status != status)
    what = "exit status differs when standard input is a pipe";
  else if (pipe_out != out)
    what = "standard output differs when standard input is a pipe";
  else if (pipe_err != err)
    what = "standard error differs when standard input is a pipe";
  else if (read_scratch_file("frozen.qzf") != frozen)
    what = "frozen file differs when standard input is a pipe";
  if (what) report_finding(what, args);
}

#ifdef QZ_FUZZ_REFERENCE
void compare_with_reference(const std::vector<std::string>& args, int status,
                            const std::string& input, const child_input& from) {
  if (names_its_process(args, input)) return;
  std::string out = read_scratch_file("stdout");
  std::string err = read_scratch_file("stderr");
  std::string frozen = read_scratch_file("frozen.qzf");
  if (!comparable(out, err)) return;
  const char* binary = getenv("QZ_FUZZ_REFERENCE");
  int ref_status = run_reference(binary && *binary ? binary : QZ_FUZZ_REFERENCE, args, {}, from);
  if (ref_status < 0) return;
  std::string ref_out = read_scratch_file("ref.stdout");
  std::string ref_err = read_scratch_file("ref.stderr");
  if (!comparable(ref_out, ref_err)) return;
  const char* what = nullptr;
  if (ref_status != status)
    what = "exit status differs from the normal build's";
  else if (ref_out != out)
    what = "standard output differs from the normal build's";
  else if (ref_err != err)
    what = "standard error differs from the normal build's";
  else if (read_scratch_file("frozen.qzf") != frozen)
    what = "frozen file differs from the normal build's";
  if (what) report_finding(what, args);
}
#endif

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
  args.push_back("-Isub");
  // The input as the file operand, or as standard input: a regular file,
  // then a pipe, which must agree.
  const bool from_stdin = b & 128;
  args.push_back(from_stdin ? "-" : "in.qz");
  std::vector<scratch_file> files{
      {from_stdin ? "stdin.txt" : "in.qz",
       std::string(reinterpret_cast<const char*>(data) + 2, size - 2)},
      {"inc.qz", included_text},
      {"sub/lib.qz", library_text},
  };
  child_input input;
  if (from_stdin) input.kind = child_input::file;
  int status = run_whole(args, files, {}, input);
  if (status < 0) return 0;
#ifdef QZ_FUZZ_REFERENCE
  compare_with_reference(args, status, files[0].content, input);
#endif
  if (from_stdin) {
    unsigned seed = 0;
    for (size_t i = 0; i < size; ++i) seed = seed * 31 + data[i];
    compare_with_pipe(args, files, status, seed);
  }
  return 0;
}
