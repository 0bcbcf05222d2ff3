// Fuzz target: eval, through its handler so that radix and width are
// checked too.  Fields (split at NUL bytes): expression, radix, width.  A
// successful decimal result must be what evaluate itself computed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin.h"
#include "eval/eval.h"
#include "fuzz_input.h"

void qz_eval(arena* out, int argc, token_data** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> fields = split_fields(data, size, 3);
  // A large width asks for that many padding digits.
  if (fields.size() >= 3 && has_long_number(fields[2], 5)) return 0;
  // Radix 1 writes the value's magnitude as that many digits.
  if (fields.size() >= 2 && strtol(fields[1].c_str(), nullptr, 10) == 1) {
    int32_t value = 0;
    if (!evaluate(fields[0].c_str(), &value) && (value > 100000 || value < -100000)) return 0;
  }
  std::vector<std::string> texts{"eval"};
  texts.insert(texts.end(), fields.begin(), fields.end());
  call_arguments call(texts);

  arena out;
  arena_init(&out);
  arena_grow(&out, "", 0);
  qz_eval(&out, call.argc(), call.argv.data());
  std::string result(arena_base(&out), arena_object_size(&out));
  arena_destroy(&out);

  // Radix 10 with the default width: the output is the value evaluate gives.
  if (call.argc() == 2 && !call.texts[1].empty() && !result.empty()) {
    int32_t value = 0;
    if (evaluate(call.texts[1].c_str(), &value)) abort();  // succeeded once, must again
    char digits[16];
    snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    if (result != digits) abort();
  }
  return 0;
}
