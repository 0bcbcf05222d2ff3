// Input: the stack of files, pushed-back text and builtin references, the
// tokenizer with its quote and comment delimiters, and the word syntax.
#pragma once

#include <cstdint>
#include <cstdio>

#include "support/arena.h"
#include "support/location.h"

// ---------------------------------------------------------------------------
// Shared value types

struct builtin_entry;
struct arena;
using builtin_handler = void (*)(arena* out, int argc, struct token_data** argv);

enum class token_data_type { undefined = 0, text = 1, builtin_ref = 2 };

struct list_segment;

/// The value of a token, of a symbol and of a call argument.
struct token_data {
  token_data_type kind = token_data_type::undefined;
  const char* text = nullptr;         // NUL-terminated; for a word the name to look up
  const char* source_text = nullptr;  // characters the token was read from
  union {
    builtin_handler builtin = nullptr;  // for builtin_ref
    // For text: argument lists that stand in the text (see "Argument lists"
    // below), in order of offset, ended by an entry without a list; null
    // when none.
    const list_segment* lists;
  };
};

enum class token_type {
  end_of_input = 0,
  quoted_text = 1,
  word = 2,
  open_paren = 3,
  comma = 4,
  close_paren = 5,
  other_char = 6,
  builtin_token = 7,
};

/// Character values beyond the bytes.
enum : int { input_end = 256, input_builtin = 257 };

// ---------------------------------------------------------------------------
// Argument lists passed on by reference
//
// "$@" and shift write a call's arguments back as text, each in quotes and
// joined by commas, and the next call reads them again: a list walked by
// recursion would be re-read whole at every level.  Instead the text can
// stand for an arg_list, a shared copy of the arguments, read as text only
// where something looks at its characters.  The rules are in arg_lists.cc.

/// A shared, immutable copy of argument values 1..count (all text).
struct arg_list {
  int holders;             // references to it that are alive
  int count;               // elements 1..count
  token_data* records;     // [0..count]; entry 0 is spare
  token_data** slots;      // [0..count]: calls that take the list's tail use them as argv
  char* text;              // the elements' texts
  int checked_begin = -1;  // quotes last checked for nesting
  int checked_end = -1;
  int last_unnested = 0;  // highest element that does not nest in them (0: none)
};

/// The text "`a',`b',...": elements first..count of a list, each between
/// the quote bytes begin and end, joined by commas.
struct list_ref {
  arg_list* list;
  int first;
  unsigned char begin, end;
};

/// A list standing in a text: its text goes in before byte offset.
struct list_segment {
  size_t offset;
  list_ref ref;
};

/// Lists alive; while there are none, nothing needs to look for them.
extern int arg_lists_alive;
/// Copies count argument values (builtin references become empty text).
arg_list* make_arg_list(int count, token_data* const* args);
/// Takes and drops a reference to a list.
void hold_list(arg_list* list);
void release_list(arg_list* list);
/// Drops the references of a segment table.
void release_segments(const list_segment* segments);
/// Appends the text a list reference stands for.
void append_list_text(arena* out, const list_ref& ref);
/// Appends text[0..length) with the texts of its segments put in (those at
/// offsets up to length).
void append_flattened(arena* out, const char* text, size_t length, const list_segment* segments);
/// The quote delimiters when both are single bytes that lists may use
/// (distinct, neither a comma); false otherwise.
bool simple_quotes(unsigned char* begin, unsigned char* end);
/// True when the reference's text reads back as its elements under the
/// quotes in force: the same quote bytes, every element nested in them.
bool list_reads_back(const list_ref& ref);

/// Inside the expansion being pushed: the list's text goes in here.
void push_list_segment(const list_ref& ref);
/// The arena of the pending string push, or null.
arena* pending_push_arena();
/// The text the pending string push stands for, with its lists put in (as
/// reading it would give it); for trace lines.
void flatten_pending_push(arena* out);
/// When the next input is a list block (after string blocks read to their
/// end, which are popped) that reads back, with at least min_first as its
/// first element and, when follow >= 0, the byte follow right after it:
/// consumes the block, hands its reference to the caller and returns true.
bool take_list_block_slow(list_ref* ref, int min_first, int follow);
/// List blocks on the input stack; none is the usual case.
extern int list_blocks_in_stack;
inline bool take_list_block(list_ref* ref, int min_first, int follow) {
  return list_blocks_in_stack != 0 && take_list_block_slow(ref, min_first, follow);
}

// ---------------------------------------------------------------------------
// Input stack

/// Start-up: arenas, default delimiters, the word syntax of -W.
void init_input_stack();
/// Pushes an open file; title is copied.
void push_input_file(FILE* stream, const char* title, bool close_at_end);
/// Pushes a builtin reference (defn).
void push_builtin_token(builtin_handler builtin);
/// Opens the pending string block; append its text to the returned arena.
arena* push_string_begin();
/// Pushes the pending string block; returns its text, or null when empty.
const char* push_string_end();
/// Saves a text for the wrap-up phase.
void add_wrapup_text(const char* text);
/// Pops the top block.
void pop_input();
/// Makes the saved wrap-up text the input; false when there is none.
bool begin_wrapup_pass();
/// Takes the builtin reference of the top block (which must be a builtin block).
void init_macro_token(token_data* td);
/// Discards input through the next newline (dnl).
void skip_to_newline();
/// Matches a delimiter against the coming input; see the tokenizer.
bool match_delimiter(const char* s, bool consume);

// ---------------------------------------------------------------------------
// Plain text straight from a file's stream buffer
//
// The expander's top-level fast path reads bytes from the top file block's
// stdio buffer in place.  Consuming through consume_file_span is exactly
// reading the same bytes with next_char (line counter, pending newline,
// current_location, the stream's read position).

/// When the top block is a file block that next_char would read without any
/// further bookkeeping (location fresh, no pending string push), gives the
/// unread bytes buffered in its stream (possibly none) and returns true.
/// With refresh, a stale location (a string above the file was read to its
/// end) is first refreshed as next_char would before the file's next byte:
/// for callers that read on from the file, or else leave the reading to
/// next_char.
bool file_buffer_span(const unsigned char** begin, const unsigned char** end, bool refresh = false);
/// Consumes the span's bytes up to upto, as next_char would.
void consume_file_span(const unsigned char* upto);
/// With the span used up: has the stream buffer more bytes, as peek_input
/// would; false at the end of the file (the block is then marked at its end).
bool refill_file_span();

/// When the top block is a string block with bytes left, makes its read
/// position the fast cursor (refreshing the location as next_char would
/// before its first byte) and returns true: input_fast_cursor is then the
/// span's start, *end its end (the NUL that ends the text), and moving it
/// consumes.
bool string_span(const unsigned char** end);
/// Pops the top block if it is a string block read to its end, as the next
/// next_char would; true when it did.
bool pop_exhausted_string();
/// The byte peek_input would give once the top block (a string block) is
/// read to its end: the first of the blocks below it, input_builtin or
/// input_end.  Nothing is consumed.
int peek_below_top();

/// Bits of top_level_class: a byte that may start a word, continue one, or
/// that needs the tokenizer at the top level (a delimiter's first byte, NUL).
namespace top_level_bits {
enum : unsigned char { word_start = 1, word_part = 2, tokenizer = 4 };
}
/// Per byte value, the top_level_bits under the default word syntax and the
/// delimiters in force.
extern unsigned char top_level_class[256];

/// Advanced (by 8; the low bits are free for the verdicts stamped with it)
/// whenever a text the top-level scan found plain could stop being plain: a
/// name becomes defined, or a delimiter changes.  A verdict stamped with the
/// value in force still holds.  0 once it has wrapped: no verdict holds again.
extern uint32_t scan_epoch;
inline void advance_scan_epoch() {
  if (scan_epoch) scan_epoch += 8;
}

/// Out-of-line part of next_char.
int next_char_slow();
/// Out-of-line part of peek_input.
int peek_input_slow();

/// Fast path: a string block on top, location fresh, next byte not NUL.
/// The input module keeps input_fast_cursor pointing at a NUL byte whenever
/// the fast path must not be taken.
extern const unsigned char* input_fast_cursor;

/// Reads and consumes the next character.
inline int next_char() {
  unsigned char c = *input_fast_cursor;
  if (c != 0) {
    ++input_fast_cursor;
    return c;
  }
  return next_char_slow();
}

/// Looks at the next character without consuming it.
inline int peek_input() {
  unsigned char c = *input_fast_cursor;
  return c != 0 ? c : peek_input_slow();
}

// ---------------------------------------------------------------------------
// Tokenizer

/// Reads one token; its text is valid until the next read.  line may be null.
token_type read_token(token_data* td, int* line);
/// read_token, except that a quoted string's text is appended to target's
/// growing object; its token then has a null text (its lists' offsets count
/// from where the string begins there).
token_type read_token_into(token_data* td, arena* target);
/// The text of the token read last, when it is one whose text and source
/// text are the same (else null), and its length up to its first NUL.
extern const char* last_token_text;
extern size_t last_token_length;
/// The type the next read_token would return; consumes nothing.
token_type peek_token_type();
/// Replaces the quote delimiters; null means absent.
void set_quote_delimiters(const char* begin, const char* end);
/// Replaces the comment delimiters; null means absent.
void set_comment_delimiters(const char* begin, const char* end);

/// A delimiter: owned NUL-terminated text and its length.
struct delimiter {
  char* text;
  size_t length;
};
extern delimiter begin_quote, end_quote, begin_comment, end_comment;

// ---------------------------------------------------------------------------
// Word syntax

/// Installs a word pattern; empty or the default pattern restores the default rule.
void set_word_syntax(const char* pattern);
/// True while the built-in word rule is in force.
extern bool default_word_syntax;
