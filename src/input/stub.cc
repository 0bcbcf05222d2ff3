/*
 * Every function here aborts, so a call to one ends the process at once instead of returning a
 * made-up value; only the variables can be used.
 */
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "input/input.h"
#include <cstdlib>
location current_location = {"", 0};
void init_input_stack() { abort(); }
void push_input_file(FILE* stream, const char* title, bool close_at_end) { abort(); }
void push_builtin_token(builtin_handler builtin) { abort(); }
// No return statement is needed in the non-void functions because abort never returns.
arena* push_string_begin() { abort(); }
const char* push_string_end() { abort(); }
void add_wrapup_text(const char* text) { abort(); }
void pop_input() { abort(); }
bool begin_wrapup_pass() { abort(); }
void init_macro_token(token_data* td) { abort(); }
int peek_input() { abort(); }
void skip_to_newline() { abort(); }
bool match_delimiter(const char* s, bool consume) { abort(); }
int next_char_slow() { abort(); }
// Starts null, so it must not be dereferenced.
const unsigned char* input_fast_cursor{};
token_type read_token(token_data* td, int* line) { abort(); }
token_type peek_token_type() { abort(); }
void set_quote_delimiters(const char* begin, const char* end) { abort(); }
void set_comment_delimiters(const char* begin, const char* end) { abort(); }
// The braces initialize end_comment only; the other three are zeroed because they have static
// storage.
delimiter begin_quote, end_quote, begin_comment, end_comment{};
void set_word_syntax(const char* pattern) { abort(); }
// Value-initialized to false, whereas word_syntax.cc starts it as true.
bool default_word_syntax{};
