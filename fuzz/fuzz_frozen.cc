// Fuzz target: the frozen-state reader on arbitrary bytes.  Each input is
// reloaded with -R by a whole run that then uses the loaded state
// (definitions, delimiters, diversions).  A bad file must end with the
// reader's message and status; a good one must load whole records.  For
// inputs of odd length, a good file is also frozen again with nothing else
// done, and that file reloaded and frozen once more: the two must be equal,
// because what the reader loads is exactly what the writer saves.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "whole_run.h"

namespace {

const char* const probe_text =
    "dumpdef`'divnum`'len(`x')\n"
    "define(`probe', `$1')probe(`a', b)undivert\n"
    "indir(`define', `z', `y')z\n";

void check_round_trip(const std::string& state) {
  std::vector<std::string> args{"qz", "-R", "state.qzf", "-F", "again.qzf", "empty.qz"};
  if (run_whole(args, {{"state.qzf", state}, {"empty.qz", ""}}) != 0) return;
  std::string again = read_scratch_file("again.qzf");
  args = {"qz", "-R", "again.qzf", "-F", "third.qzf", "empty.qz"};
  std::vector<scratch_file> files{{"again.qzf", again}, {"empty.qz", ""}};
  int status = run_whole(args, files);
  // The same state just loaded within the bound: a stop here is a busy
  // machine's until a bound four times longer stops it too.
  if (status < 0) {
    run_bounds longer;
    longer.cpu_ms *= 4;
    longer.wall_ms *= 4;
    status = run_whole(args, files, longer);
    if (status < 0)
      report_finding(
          "loading a frozen file written after loading one was stopped at a bound "
          "four times the usual",
          args);
  }
  if (status != 0) report_finding("a frozen file written after loading one does not load", args);
  if (read_scratch_file("third.qzf") != again)
    report_finding("freezing a reloaded state changed the frozen file", args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string state(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"qz", "-L", "64", "-R", "state.qzf", "in.qz"};
  int status = run_whole(args, {{"state.qzf", state}, {"in.qz", probe_text}});
  if (status == 0 && (size & 1)) check_round_trip(state);
  return 0;
}
