// Fuzz target: the format engine.  Fields (split at NUL bytes): the format
// text, then up to eight arguments.
#include <cstdlib>

#include "format/format.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> fields = split_fields(data, size, 9);
  // Widths and precisions beyond five digits ask for that much output.
  for (const std::string& f : fields)
    if (has_long_number(f, 5)) return 0;
  call_arguments call(fields);
  arena out;
  arena_init(&out);
  arena_grow(&out, "", 0);
  expand_format(&out, call.argc(), call.argv.data());
  // The growing object must be intact: touch every byte.
  volatile char sink = 0;
  for (size_t i = 0; i < arena_object_size(&out); ++i) sink = sink ^ arena_base(&out)[i];
  arena_destroy(&out);
  return 0;
}
