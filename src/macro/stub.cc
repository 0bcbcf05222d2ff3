#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "macro/symbol.h"
#include "macro/expand.h"
#include <cstdlib>
void init_symbol_table() { abort(); }
uint32_t symbol_hash(const char* name) { abort(); }
symbol* symbol_lookup(const char* name, symbol_lookup_mode mode) { abort(); }
void release_symbol(symbol* s) { abort(); }
void for_each_symbol(void (*visitor)(symbol* s, void* data), void* data) { abort(); }
int call_id_counter{};
void expand_pending_input() { abort(); }
void expand_token(arena* target, token_type type, token_data* td, int line) { abort(); }
void expand_call(symbol* s) { abort(); }
void call_macro(symbol* s, int argc, token_data** argv, arena* out) { abort(); }
const char* format_in_radix(int32_t value, int radix) { abort(); }
void emit_decimal(arena* out, int32_t value) { abort(); }
void emit_joined_args(arena* out, int argc, token_data** argv, const char* sep, bool quoted) { abort(); }
