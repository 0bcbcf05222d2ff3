// Fuzz target: whole runs of qz on arbitrary command lines.  The words are
// the input split at NUL bytes; every "/" becomes "_", so that the files
// options name (-F, -o, --debugfile, -R) can only be in the scratch
// directory.  "in.qz" is there to be named as an operand or with -R; the
// options, their order and the deferred -D, -U, -t and -s items run against
// it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "whole_run.h"

namespace {

const char* const input_text =
    "define(`m', `[$1]')m(`a')d u ifdef(`d', `D is defined', `D is not')\n"
    "traceon(`m')m(b)divert(1)diverted\ndivert`'__line__\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::vector<std::string> args{"qz"};
  for (std::string& word : split_fields(data, size, 32)) {
    for (char& c : word)
      if (c == '/') c = '_';
    args.push_back(word.c_str());
  }
  run_whole(args, {{"in.qz", input_text}});
  return 0;
}
