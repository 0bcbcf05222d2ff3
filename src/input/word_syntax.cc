// The word syntax: the built-in rule or a user pattern (-W, changeword).
//
// A user pattern is compiled once per change into word_pattern, which owns
// it until the next change; word_registers is the one register block of the
// word reader for the whole run, re-adopted after every compile.  A word
// grows only while the pattern, anchored at its first byte, matches every
// byte read so far, so each search runs over the word's text in token_arena.
#include <cstring>

#include "input/input_internal.h"
#include "support/diagnostics.h"
#include "support/regex_service.h"
#include "support/settings.h"

bool default_word_syntax = true;
bool* word_start_table = nullptr;

namespace {

constexpr char default_word_pattern[] = "[_a-zA-Z][_a-zA-Z0-9]*";

struct word_syntax_state {
  pattern_buffer pattern;     // the user pattern in force (or last in force)
  match_registers registers;  // filled by every search while a word is read
  bool compiled = false;      // pattern holds a compiled program
};

word_syntax_state ws;

// Anchored search over the word read so far, filling the registers.
int search_word(const char* text, size_t length) {
  return regex_search(&ws.pattern, text, static_cast<int>(length), 0, 0, &ws.registers);
}

void build_word_start_table() {
  if (!word_start_table) word_start_table = static_cast<bool*>(zalloc_or_die(256, sizeof(bool)));
  word_start_table[0] = false;
  for (int b = 1; b < 256; ++b) {
    char subject = static_cast<char>(b);
    word_start_table[b] = regex_search(&ws.pattern, &subject, 1, 0, 0, nullptr) >= 0;
  }
}

}  // namespace

void set_word_syntax(const char* p) {
  if (!p) p = "";
  if (*p == '\0' || strcmp(p, default_word_pattern) == 0) {
    // The old pattern and its table stay allocated for a later change.
    default_word_syntax = true;
    return;
  }
  size_t length = strlen(p);
  // A trial compile keeps the syntax in force when the new pattern is bad.
  pattern_buffer scratch;
  prepare_pattern_buffer(&scratch, nullptr);
  const char* message = regex_compile(p, length, &scratch);
  regex_release(&scratch);
  if (message) {
    report_error(warning_severity, 0, "bad regular expression `%s': %s", p, message);
    return;
  }
  if (ws.compiled) regex_release(&ws.pattern);
  prepare_pattern_buffer(&ws.pattern, nullptr);
  message = regex_compile(p, length, &ws.pattern);
  if (message) report_error(1, 0, "INTERNAL ERROR: expression recompilation `%s': %s", p, message);
  ws.compiled = true;
  regex_adopt_registers(&ws.pattern, &ws.registers, ws.registers.num_regs, ws.registers.start,
                        ws.registers.end);
  default_word_syntax = false;
  build_word_start_table();
}

void read_user_word(int c, token_data* td) {
  arena_grow1(&token_arena, static_cast<char>(c));
  bool registers_fresh = false;  // the last search of this word succeeded
  for (;;) {
    int d = peek_input();
    if (d == input_end) break;
    arena_grow1(&token_arena, static_cast<char>(d));
    size_t size = arena_object_size(&token_arena);
    registers_fresh = search_word(arena_base(&token_arena), size) >= 0;
    if (registers_fresh && static_cast<size_t>(ws.registers.end[0]) == size) {
      next_char();
      continue;
    }
    arena_shrink(&token_arena, 1);
    break;
  }
  size_t source_length = arena_object_size(&token_arena);
  // Without a successful search of this word the registers would still
  // describe the previous word (the first two-byte search can fail where the
  // first byte alone matched, as with "a$"); the text read so far was matched
  // whole by the last successful search, so searching it again restores that.
  if (!registers_fresh) registers_fresh = search_word(arena_base(&token_arena), source_length) >= 0;
  arena_grow1(&token_arena, '\0');
  auto* source = static_cast<const char*>(arena_finish(&token_arena));

  size_t from = 0, to = source_length;
  if (registers_fresh) {
    const match_registers& r = ws.registers;
    if (r.num_regs > 1 && r.start[1] != -1) {
      from = static_cast<size_t>(r.start[1]);
      to = static_cast<size_t>(r.end[1]);
    } else {
      to = static_cast<size_t>(r.end[0]);
    }
    if (to > source_length) to = source_length;
    if (from > to) from = to;
  }
  td->kind = token_data_type::text;
  td->text = arena_copy_text(&token_arena, source + from, to - from);
  td->source_text = source;
  td->builtin = nullptr;
  td->lists = nullptr;
}
