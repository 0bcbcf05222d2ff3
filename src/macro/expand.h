// Macro expansion: argument collection, calls, body substitution, and the
// helpers that builtins use to write numbers and argument lists.
#pragma once

#include <cstdint>

#include "input/input.h"
#include "macro/symbol.h"

/// Number of calls under way.
extern int nesting_depth;
/// Calls made so far; the value after raising is a call's id.
extern int call_id_counter;

/// Expands until the input stack is empty.
void expand_pending_input();
/// Ships plain text from the top file block's buffer until the tokenizer is
/// needed (the top-level fast path; nothing observable differs).
void ship_plain_input();
/// Inside an argument at parenthesis depth *depth: appends plain argument
/// text from the top block to target until the tokenizer is needed, calling
/// defined words and taking quoted strings on the way (nothing observable
/// differs).  Where the argument begins (leading), the blanks before it are
/// skipped first.  Sets *called when it made a call or took a quoted string.  Returns the comma or
/// parenthesis that ended the argument at depth 0 when it consumed it (only while no list block is
/// in the stack), else 0.
int collect_plain_argument(arena* target, int* depth, bool leading, bool* called);
/// What take_plain_byte found next in the top block.
enum class plain_byte { taken, other, unknown };
/// Consumes byte c when it is the next byte of input, read from the top
/// block as a token of its own (no delimiter starts with it): taken.  Other
/// when the next byte is such a token but not c; unknown when the tokenizer
/// must tell.
plain_byte take_plain_byte(unsigned char c);
/// At the top level (nesting_depth 1, inside the call), after a call of s
/// whose arguments were all collected as plain text (no call, quote or
/// delimiter in them): writes the expansion out when, pushed and read back,
/// it would be plain text shipped unchanged and it fits the output's room.
bool ship_expansion_whole(symbol* s, int argc, token_data** argv);
/// Handles one token (target null: to the current output).
void expand_token(arena* target, token_type type, token_data* td, int line);
/// Runs one macro call whose name was just read.
void expand_call(symbol* s);
/// Runs a definition with the given arguments, appending to out.
void call_macro(symbol* s, int argc, token_data** argv, arena* out);

/// Text of a value in radix 2 to 36, lower-case digits; valid until the next call.
const char* format_in_radix(int32_t value, int radix);
/// Appends a value in decimal.
void emit_decimal(arena* out, int32_t value);
/// Appends an argument's text (nothing for a builtin); lists in it stay
/// lists when out is the expansion being pushed.
void emit_argument_lists(arena* out, const token_data* td);
inline void emit_argument(arena* out, const token_data* td) {
  if (td->kind != token_data_type::text) return;
  if (td->lists)
    emit_argument_lists(out, td);
  else
    arena_grow_str(out, td->text);
}
/// Appends arguments 1 to argc-1 joined by sep, each in the current quotes when quoted.
void emit_joined_args(arena* out, int argc, token_data** argv, const char* sep, bool quoted);
