// Fuzz target: the frozen-state reader on arbitrary bytes.  Each input is
// reloaded with -R by a whole run that then looks at the loaded state
// (definitions, delimiters, diversions) and, for inputs of odd length,
// freezes it again.  A bad file must end with the reader's message and
// status; a good one must load whole records.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::vector<std::string> args{"qz", "-L", "64", "-R", "state.qzf"};
  if (size & 1) args.push_back("-Fagain.qzf");
  args.push_back("in.qz");
  std::vector<scratch_file> files{
      {"state.qzf", std::string(reinterpret_cast<const char*>(data), size)},
      {"in.qz", probe_text},
  };
  run_whole(args, files);
  return 0;
}
