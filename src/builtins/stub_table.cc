#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "builtins/builtin.h"
#include <cstdlib>
const builtin_entry* builtin_for_name(const char* name) { abort(); }
const builtin_entry* builtin_for_handler(builtin_handler handler) { abort(); }
const builtin_entry* placeholder_builtin() { abort(); }
void install_builtin(const char* name, const builtin_entry* entry, symbol_lookup_mode mode) { abort(); }
void install_text_macro(const char* name, const char* text, symbol_lookup_mode mode) { abort(); }
void define_macro(int argc, token_data** argv, symbol_lookup_mode mode) { abort(); }
void install_initial_definitions() { abort(); }
bool check_arg_count(token_data* name, int argc, int min, int max) { abort(); }
bool parse_int_arg(token_data* name, const char* text, int32_t* value) { abort(); }
void set_sequence_warning(const char* pattern) { abort(); }
void release_sequence_warning() { abort(); }
void qz_placeholder(arena*, int, token_data**) { abort(); }
