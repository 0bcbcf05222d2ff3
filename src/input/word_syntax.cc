// The word syntax: the built-in rule or a user pattern (-W, changeword).
//
// A user pattern is compiled once per change into word_pattern, which owns
// it until the next change; word_registers is the one register block of the
// word reader for the whole run, re-adopted after every compile.  A word
// grows only while the pattern, anchored at its first byte, matches every
// byte read so far.  Asking the engine that after every byte, with a search
// over the word so far, costs time in the square of the word's length; the
// prefix matcher answers it in time linear in the length, so the engine
// searches the word once, at its end, for the registers that give the name.
// Only patterns with back-references, which the matcher cannot follow, are
// still read with a search per byte.  The registers left are those of the
// last search the per-byte route would have made, so both give one result.
#include <cstdlib>
#include <cstring>

#include "input/input_internal.h"
#include "support/diagnostics.h"
#include "support/limits.h"
#include "support/regex_groups.h"
#include "support/regex_service.h"
#include "support/settings.h"

bool default_word_syntax = true;
bool* word_start_table = nullptr;

namespace {

constexpr char default_word_pattern[] = "[_a-zA-Z][_a-zA-Z0-9]*";

// A prefix matcher kept with the pattern it was built for.
struct kept_matcher {
  char* pattern = nullptr;  // a copy; null: the slot is free
  size_t length = 0;
  prefix_matcher* matcher = nullptr;  // null for a pattern it cannot follow
};

// Building a matcher asks the engine about every byte for each class in the
// pattern, which costs several times a change of syntax.  So a matcher is
// built only for a pattern that reads enough to repay it: once the per-byte
// route has read word_matcher_after_bytes under it, or a word of
// word_matcher_word_bytes, whose rest the matcher then reads.  Scripts that change the syntax often
// switch between a few patterns, so the matchers of the last few stay built.
constexpr int kept_matcher_count = 4;

struct word_syntax_state {
  pattern_buffer pattern;                 // the user pattern in force (or last in force)
  match_registers registers;              // filled by every search while a word is read
  bool compiled = false;                  // pattern holds a compiled program
  prefix_matcher* prefix = nullptr;       // follows the pattern byte by byte; null: the engine does
  bool prefix_asked = false;              // ask_for_prefix_matcher has run for the pattern in force
  size_t searched_bytes = 0;              // read by the per-byte route under the pattern in force
  kept_matcher current;                   // the pattern in force, its matcher once asked for
  kept_matcher kept[kept_matcher_count];  // the most recently installed first
};

word_syntax_state ws;

// The slot of the kept matcher of pattern p, or kept_matcher_count.
int kept_slot(const char* p, size_t length) {
  int k = 0;
  while (k < kept_matcher_count && ws.kept[k].pattern &&
         !(ws.kept[k].length == length && memcmp(ws.kept[k].pattern, p, length) == 0))
    ++k;
  return k < kept_matcher_count && ws.kept[k].pattern ? k : kept_matcher_count;
}

// Makes slot k (its matcher, or a new one when k is kept_matcher_count)
// the first kept, the least recently used one dropped; its matcher.
prefix_matcher* keep_first(int k, const char* p, size_t length) {
  kept_matcher found;
  if (k < kept_matcher_count) {
    found = ws.kept[k];
  } else {
    k = kept_matcher_count - 1;
    free(ws.kept[k].pattern);
    free_prefix_matcher(ws.kept[k].matcher);
    found.pattern = static_cast<char*>(alloc_or_die(length));
    memcpy(found.pattern, p, length);
    found.length = length;
    found.matcher = compile_prefix_matcher(p, length);
  }
  for (; k > 0; --k) ws.kept[k] = ws.kept[k - 1];
  ws.kept[0] = found;
  return found.matcher;
}

// The matcher of the pattern in force, built now if need be.
void ask_for_prefix_matcher() {
  if (ws.prefix_asked) return;
  ws.prefix_asked = true;
  const char* p = ws.current.pattern;
  ws.prefix = keep_first(kept_slot(p, ws.current.length), p, ws.current.length);
}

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
  // A kept matcher costs nothing to take; any other waits until it pays.
  free(ws.current.pattern);
  ws.current.pattern = static_cast<char*>(alloc_or_die(length));
  memcpy(ws.current.pattern, p, length);
  ws.current.length = length;
  ws.prefix = nullptr;
  ws.prefix_asked = false;
  ws.searched_bytes = 0;
  if (kept_slot(p, length) < kept_matcher_count) ask_for_prefix_matcher();
  prepare_pattern_buffer(&ws.pattern, nullptr);
  message = regex_compile(p, length, &ws.pattern);
  if (message) report_error(1, 0, "INTERNAL ERROR: expression recompilation `%s': %s", p, message);
  ws.compiled = true;
  regex_adopt_registers(&ws.pattern, &ws.registers, ws.registers.num_regs, ws.registers.start,
                        ws.registers.end);
  default_word_syntax = false;
  build_word_start_table();
}

namespace {

bool read_by_prefix_matcher();

// The word's bytes one by one while the pattern matches all of them, each
// byte asked of the engine with a search over the whole word so far: the
// route for the patterns the prefix matcher cannot follow, and for the
// first bytes under a pattern whose matcher is not built yet.  A word that
// grows long goes on with the matcher.  True when the registers hold a
// search of this word.
bool read_by_searches() {
  bool registers_fresh = false;  // the last search of this word succeeded
  regex_begin_shared_budget();
  for (;;) {
    int d = peek_input();
    if (d == input_end) break;
    arena_grow1(&token_arena, static_cast<char>(d));
    size_t size = arena_object_size(&token_arena);
    ++ws.searched_bytes;
    registers_fresh = search_word(arena_base(&token_arena), size) >= 0;
    if (registers_fresh && static_cast<size_t>(ws.registers.end[0]) == size) {
      next_char();
      if (size == word_matcher_word_bytes && !ws.prefix_asked) {
        ask_for_prefix_matcher();
        if (ws.prefix) {
          regex_end_shared_budget();
          return read_by_prefix_matcher();
        }
      }
      continue;
    }
    arena_shrink(&token_arena, 1);
    break;
  }
  regex_end_shared_budget();
  return registers_fresh;
}

// The same word, each byte asked of the prefix matcher (those read already
// are given to it again first, all of which the pattern matched), then the
// one search that the route above made last, for the registers: over the
// word and the byte that ended it where something matches there, as that
// search succeeded, otherwise none (the caller searches the word).
bool read_by_prefix_matcher() {
  prefix_matcher* m = ws.prefix;
  const auto* read = reinterpret_cast<const unsigned char*>(arena_base(&token_arena));
  size_t read_count = arena_object_size(&token_arena);
  prefix_start(m, read[0]);
  for (size_t i = 1; i < read_count; ++i) prefix_extend(m, read[i]);
  for (;;) {
    int d = peek_input();
    if (d == input_end) return false;
    if (!prefix_extend(m, static_cast<unsigned char>(d))) {
      if (prefix_refused_match_end(m) < 0) return false;
      arena_grow1(&token_arena, static_cast<char>(d));
      bool found = search_word(arena_base(&token_arena), arena_object_size(&token_arena)) >= 0;
      arena_shrink(&token_arena, 1);
      return found;
    }
    arena_grow1(&token_arena, static_cast<char>(d));
    next_char();
  }
}

}  // namespace

void read_user_word(int c, token_data* td) {
  arena_grow1(&token_arena, static_cast<char>(c));
  if (!ws.prefix_asked && ws.searched_bytes >= word_matcher_after_bytes) ask_for_prefix_matcher();
  bool registers_fresh = ws.prefix ? read_by_prefix_matcher() : read_by_searches();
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
