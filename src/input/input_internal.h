// Private contract between the input stack, the tokenizer and the word syntax.
#pragma once

#include "input/input.h"

/// Holds the text of the current token; emptied by reset_token_arena.
extern arena token_arena;

/// Releases the previous token's text (down to the arena's bottom mark).
void reset_token_arena();

/// The reference of the builtin block that next_char last consumed.
extern builtin_handler last_builtin_read;

/// With a file block on top and the location fresh: consumes and appends
/// bytes up to the first one whose stop entry is set (left unread).  few,
/// when not null, holds three bytes (repeats allowed) that are the only
/// ones whose entry is set, so that they can be looked for many at a time.
void read_file_run(arena* out, const bool* stop, const unsigned char* few = nullptr);

/// Releases the token arena entirely (end of the run).
void release_token_arena();

// Bits of default_word_class.
namespace word_class {
enum : unsigned char { start = 1, part = 2 };
}

/// A class bit set per byte value.
struct byte_class_table {
  unsigned char entry[256];
};

constexpr byte_class_table make_default_word_class() {
  byte_class_table t{};
  for (int b = 0; b < 256; ++b) {
    bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
    bool digit = b >= '0' && b <= '9';
    t.entry[b] = letter ? (word_class::start | word_class::part) : digit ? word_class::part : 0;
  }
  return t;
}

/// The built-in word rule: letters and "_" start a word, they and digits continue it.
inline constexpr byte_class_table default_word_class = make_default_word_class();

/// Under a user word syntax: entry b tells whether a word may begin with byte b.
extern bool* word_start_table;

/// True when a word may begin with character c under the syntax in force.
inline bool is_word_start(int c) {
  if (c >= 256) return false;
  if (default_word_syntax) return default_word_class.entry[c] & word_class::start;
  return word_start_table[c];
}

/// Reads the rest of a user-syntax word whose first byte c was consumed;
/// leaves source_text and text (both in token_arena) in td.
void read_user_word(int c, token_data* td);

/// Installs the default delimiters (start-up).
void init_delimiters();
