// The tokenizer: words, quoted strings, comments and single characters.
//
// Token text is built in token_arena and lives until the next read_token,
// which releases the arena down to its bottom mark first; read_token_into
// builds a quoted string's text in the caller's object instead, which saves
// a copy of every byte of a long string.  Delimiters are owned copies
// (malloc'ed) that change only through the two setters.
//
// Where the top block is a string block, plain runs of a word, a quoted
// string or a comment are copied straight off the fast cursor: the same as
// reading them one by one with next_char, minus the calls.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "input/input_internal.h"
#include "support/diagnostics.h"

delimiter begin_quote = {nullptr, 0};
delimiter end_quote = {nullptr, 0};
delimiter begin_comment = {nullptr, 0};
delimiter end_comment = {nullptr, 0};
unsigned char top_level_class[256];
uint32_t scan_epoch = 8;
const char* last_token_text = nullptr;
size_t last_token_length = 0;

namespace {
// What the current token carries besides its text; reset as the next token
// is read.
struct token_state {
  // A NUL byte went into the token's text (inside a quoted string or a
  // comment), which then ends there.
  bool has_nul = false;
  // Lists taken whole into a quoted string, ended by an entry without a
  // list; the token holds them until the next token is read.
  std::vector<list_segment> lists;
  bool holds_lists = false;  // lists is not empty
};
token_state current_token;
}  // namespace

namespace {

// Bytes that end a plain run inside a quoted string (NUL and the first bytes
// of both quote delimiters) and inside a comment (NUL and the first byte of
// the end-comment delimiter).
bool quote_run_stop[256];
bool comment_run_stop[256];
// The bytes set in each, for the file reader's search.
unsigned char quote_stop_bytes[3];
unsigned char comment_stop_bytes[3];

unsigned char first_byte(const delimiter& d) {
  return d.text ? static_cast<unsigned char>(d.text[0]) : 0;
}

void rebuild_top_level_class() {
  for (int b = 0; b < 256; ++b) {
    unsigned char w = default_word_class.entry[b];
    top_level_class[b] =
        static_cast<unsigned char>(((w & word_class::start) ? top_level_bits::word_start : 0) |
                                   ((w & word_class::part) ? top_level_bits::word_part : 0));
  }
  top_level_class[0] |= top_level_bits::tokenizer;
  top_level_class[first_byte(begin_quote)] |= top_level_bits::tokenizer;
  top_level_class[first_byte(begin_comment)] |= top_level_bits::tokenizer;
}

void rebuild_run_stops() {
  rebuild_top_level_class();
  advance_scan_epoch();
  memset(quote_run_stop, 0, sizeof quote_run_stop);
  memset(comment_run_stop, 0, sizeof comment_run_stop);
  quote_run_stop[0] = comment_run_stop[0] = true;
  quote_run_stop[first_byte(begin_quote)] = true;
  quote_run_stop[first_byte(end_quote)] = true;
  comment_run_stop[first_byte(end_comment)] = true;
  quote_stop_bytes[0] = 0;
  quote_stop_bytes[1] = first_byte(begin_quote);
  quote_stop_bytes[2] = first_byte(end_quote);
  comment_stop_bytes[0] = comment_stop_bytes[2] = 0;
  comment_stop_bytes[1] = first_byte(end_comment);
}

void store_delimiter(delimiter* d, char* text) {
  free(d->text);
  d->text = text;
  d->length = strlen(text);
}

// The delimiter matches at the consumed character c; its remaining bytes are
// consumed on success.  An empty delimiter never matches, nor does NUL.
inline bool delimiter_at(const delimiter& d, int c) {
  if (c != static_cast<unsigned char>(d.text[0]) || c == 0) return false;
  return d.length == 1 || match_delimiter(d.text + 1, true);
}

// The delimiter matches the coming input; nothing is consumed.
inline bool delimiter_ahead(const delimiter& d, int c) {
  if (c != static_cast<unsigned char>(d.text[0]) || c == 0) return false;
  return d.length == 1 || match_delimiter(d.text, false);
}

constexpr struct word_stop_table {
  bool entry[256];
  constexpr word_stop_table() : entry() {
    for (int b = 0; b < 256; ++b) entry[b] = !(default_word_class.entry[b] & word_class::part);
  }
} word_run_stop;

// Appends the bytes of the top block up to the first stop byte (NUL always
// stops) to out: off the fast cursor for a string block, straight from the
// stream for a file block.
inline void copy_plain_run(arena* out, const bool* stop, const unsigned char* few = nullptr) {
  const unsigned char* p = input_fast_cursor;
  while (!stop[*p]) ++p;
  if (p != input_fast_cursor) {
    arena_grow(out, input_fast_cursor, static_cast<size_t>(p - input_fast_cursor));
    input_fast_cursor = p;
  } else if (*p == 0) {
    read_file_run(out, stop, few);
  }
}

void read_default_word(int c) {
  arena_grow1(&token_arena, static_cast<char>(c));
  for (;;) {
    copy_plain_run(&token_arena, word_run_stop.entry);
    // The run ended inside a block, or the block ended: ask the whole stack.
    int d = peek_input();
    if (d >= 256 || !(default_word_class.entry[d] & word_class::part)) return;
    arena_grow1(&token_arena, static_cast<char>(d));
    next_char();
  }
}

void read_comment(const char* file, int line) {
  arena_grow(&token_arena, begin_comment.text, begin_comment.length);
  for (;;) {
    copy_plain_run(&token_arena, comment_run_stop, comment_stop_bytes);
    int c = next_char();
    if (c == input_end) report_error_at(1, 0, file, line, "ERROR: end of file in comment");
    if (delimiter_at(end_comment, c)) {
      arena_grow(&token_arena, end_comment.text, end_comment.length);
      return;
    }
    if (c == 0) current_token.has_nul = true;
    arena_grow1(&token_arena, static_cast<char>(c));
  }
}

// Appends the string's text to the growing object of out, which held base
// bytes before it.  The end-quote test comes first, so equal delimiters do
// not nest.
void read_quoted(arena* out, size_t base, const char* file, int line) {
  int depth = 1;
  for (;;) {
    copy_plain_run(out, quote_run_stop, quote_stop_bytes);
    // A list whose elements nest in the quotes would only be appended here.
    list_ref ref;
    if (*input_fast_cursor == 0 && take_list_block(&ref, 0, -1)) {
      current_token.lists.push_back({arena_object_size(out) - base, ref});
      current_token.holds_lists = true;
      continue;
    }
    int c = next_char();
    if (c == input_end) report_error_at(1, 0, file, line, "ERROR: end of file in string");
    if (delimiter_at(end_quote, c)) {
      if (--depth == 0) return;
      arena_grow(out, end_quote.text, end_quote.length);
    } else if (delimiter_at(begin_quote, c)) {
      ++depth;
      arena_grow(out, begin_quote.text, begin_quote.length);
    } else {
      if (c == 0) current_token.has_nul = true;
      arena_grow1(out, static_cast<char>(c));
    }
  }
}

token_type single_char_type(int c) {
  switch (c) {
    case '(':
      return token_type::open_paren;
    case ',':
      return token_type::comma;
    case ')':
      return token_type::close_paren;
    default:
      return token_type::other_char;
  }
}

}  // namespace

// ===========================================================================
// Reading tokens

namespace {

// Gives the token read the lists taken into it, ended by an entry without a
// list.
void hand_over_lists(token_data* td) {
  td->lists = nullptr;
  if (current_token.holds_lists) {
    current_token.lists.push_back({0, {nullptr, 0, 0, 0}});
    td->lists = current_token.lists.data();
  }
}

// read_token, with a quoted string's text appended to quoted_target's growing
// object where that is not null.
token_type read_token_to(token_data* td, int* line, arena* quoted_target) {
  reset_token_arena();
  last_token_text = nullptr;
  if (current_token.holds_lists) {
    for (const list_segment& seg : current_token.lists)
      if (seg.ref.list) release_list(seg.ref.list);
    current_token.lists.clear();
    current_token.holds_lists = false;
  }
  // Consuming at once is the same as peeking first: a builtin block gives up
  // its reference as next_char pops it.
  int c = next_char();
  if (c == input_end) return token_type::end_of_input;
  if (c == input_builtin) {
    td->kind = token_data_type::builtin_ref;
    td->builtin = last_builtin_read;
    td->text = nullptr;
    td->source_text = nullptr;
    return token_type::builtin_token;
  }
  const char* start_file = current_location.file;
  int start_line = current_location.line;
  if (line) *line = start_line;

  token_type type;
  if (delimiter_at(begin_comment, c)) {
    read_comment(start_file, start_line);
    type = token_type::quoted_text;
  } else if (is_word_start(c)) {
    if (!default_word_syntax) {
      read_user_word(c, td);
      return token_type::word;
    }
    read_default_word(c);
    type = token_type::word;
  } else if (delimiter_at(begin_quote, c)) {
    if (quoted_target) {
      const size_t base = arena_object_size(quoted_target);
      read_quoted(quoted_target, base, start_file, start_line);
      if (current_token.has_nul) {
        // As in the token arena: the text ends at its first NUL.
        current_token.has_nul = false;
        const char* text = arena_base(quoted_target) + base;
        size_t length = arena_object_size(quoted_target) - base;
        auto* nul = static_cast<const char*>(memchr(text, '\0', length));
        arena_shrink(quoted_target, length - static_cast<size_t>(nul - text));
      }
      td->kind = token_data_type::text;
      td->text = td->source_text = nullptr;
      hand_over_lists(td);
      return token_type::quoted_text;
    }
    read_quoted(&token_arena, 0, start_file, start_line);
    type = token_type::quoted_text;
  } else {
    if (c == 0) current_token.has_nul = true;
    arena_grow1(&token_arena, static_cast<char>(c));
    type = single_char_type(c);
  }
  size_t length = arena_object_size(&token_arena);
  arena_grow1(&token_arena, '\0');
  auto* text = static_cast<const char*>(arena_finish(&token_arena));
  if (current_token.has_nul) {
    current_token.has_nul = false;
    length = strlen(text);
  }
  last_token_text = text;
  last_token_length = length;
  td->kind = token_data_type::text;
  td->text = text;
  td->source_text = text;
  hand_over_lists(td);
  return type;
}

}  // namespace

token_type read_token(token_data* td, int* line) {
  return read_token_to(td, line, nullptr);
}

token_type read_token_into(token_data* td, arena* target) {
  // The reference build reads every token into the token arena.
  return read_token_to(td, nullptr, fast_paths_enabled ? target : nullptr);
}

token_type peek_token_type() {
  int c = peek_input();
  if (c == input_end) return token_type::end_of_input;
  if (c == input_builtin) return token_type::builtin_token;
  if (delimiter_ahead(begin_comment, c)) return token_type::quoted_text;
  if (is_word_start(c)) return token_type::word;
  if (delimiter_ahead(begin_quote, c)) return token_type::quoted_text;
  return single_char_type(c);
}

// ===========================================================================
// Delimiters

void set_quote_delimiters(const char* begin, const char* end) {
  if (!begin) {
    begin = "`";
    end = "'";
  } else if (!end || (*begin && !*end)) {
    end = "'";
  }
  // Copy before freeing: the arguments may be the current texts.
  char* b = strdup_or_die(begin);
  char* e = strdup_or_die(end);
  store_delimiter(&begin_quote, b);
  store_delimiter(&end_quote, e);
  rebuild_run_stops();
}

void set_comment_delimiters(const char* begin, const char* end) {
  if (!begin) {
    begin = "";
    end = "";
  } else if (!end || (*begin && !*end)) {
    end = "\n";
  }
  char* b = strdup_or_die(begin);
  char* e = strdup_or_die(end);
  store_delimiter(&begin_comment, b);
  store_delimiter(&end_comment, e);
  rebuild_run_stops();
}

void init_delimiters() {
  set_quote_delimiters("`", "'");
  set_comment_delimiters("#", "\n");
}
