// Fuzz target: the option parser on arbitrary argument vectors, with the
// option tables of qz.  The words are the input split at NUL bytes; the
// first byte chooses the wording of one message.  The parser must end, move
// only forward, and hand back only what the vector and the tables hold.
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "fuzz_input.h"
#include "support/option_parser.h"

namespace {

bool points_into_a_word(const char* p, const std::vector<char*>& argv) {
  for (char* word : argv) {
    if (word && p >= word && p <= word + strlen(word)) return true;
  }
  return false;
}

bool is_known_code(int code, const char* short_options) {
  for (size_t i = 0; i < command_line_long_option_count; ++i)
    if (command_line_long_options[i].code == code) return true;
  return code > 0 && code < 256 && code != ':' && strchr(short_options, code) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  bool posixly_correct = data[0] & 1;
  std::vector<std::string> words = split_fields(data + 1, size - 1, 64);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());

  option_parser p;
  init_option_parser(&p, argc, argv.data(), command_line_short_options, command_line_long_options,
                     command_line_long_option_count, posixly_correct);
  // Each call reads at least one letter or one word.
  size_t budget = size + static_cast<size_t>(argc) + 2;
  int last_index = p.index;
  for (;;) {
    if (budget-- == 0) abort();
    int code = next_option(&p);
    if (p.index < last_index || p.index > argc + 1) abort();
    last_index = p.index;
    if (p.argument && !points_into_a_word(p.argument, argv)) abort();
    if (code == option_done) break;
    if (code == option_error) {
      if (p.error.empty() || p.error.back() != '\n') abort();
      if (p.error.compare(0, strlen(argv[0]), argv[0]) != 0) abort();
      continue;  // a caller may go on; the parser must stay sound
    }
    if (code == option_operand) {
      if (!p.argument || p.argument != argv[p.index - 1]) abort();
      if (p.argument[0] == '-' && p.argument[1] != '\0') abort();
      continue;
    }
    if (!is_known_code(code, command_line_short_options)) abort();
  }
  return 0;
}
