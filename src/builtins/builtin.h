// The builtin table, start-up definitions and the helpers every handler shares.
#pragma once

#include <cstdint>

#include "builtins/builtin_table.h"
#include "input/input.h"
#include "macro/symbol.h"

/// Argument i of a call as text; the empty text when missing or not text.
inline const char* arg_text(int argc, token_data** argv, int i) {
  if (i >= argc || argv[i]->kind != token_data_type::text) return "";
  return argv[i]->text;
}

/// Defines name as the builtin of the entry.
void install_builtin(const char* name, const builtin_entry* entry, symbol_lookup_mode mode);
/// Defines name as a text macro (text null: empty), with the sequence test.
void install_text_macro(const char* name, const char* text, symbol_lookup_mode mode);
/// Back end of define (insert) and pushdef (push).
void define_macro(int argc, token_data** argv, symbol_lookup_mode mode);
/// The builtins and predefined macros of a run without frozen state.
void install_initial_definitions();

/// Warns about too few or too many arguments; true when too few.
bool check_arg_count(token_data* name, int argc, int min, int max);
/// Reads a 32-bit number with the four warnings; false when not a number.
bool parse_int_arg(token_data* name, const char* text, int32_t* value);

/// Compiles the --warn-macro-sequence pattern: null means the default pattern
/// (option given without "="), "" means no test (option absent, or "=" with
/// nothing). The driver passes "" when !warn_macro_sequence_given, null when
/// !warn_macro_sequence_has_value, else warn_macro_sequence. Ends the run
/// with status 1 on a bad pattern.
void set_sequence_warning(const char* pattern);
/// Frees the --warn-macro-sequence pattern and its registers.
void release_sequence_warning();

/// Sets a symbol's trace mark; clearing it removes a placeholder that only carried the mark.
void set_trace_mark(symbol* s, bool mark);

// Handlers of every family, one per builtin (qz_<name>).
void qz_placeholder(arena* out, int argc, token_data** argv);
// Definition and control
void qz_builtin(arena* out, int argc, token_data** argv);
void qz_changecom(arena* out, int argc, token_data** argv);
void qz_changequote(arena* out, int argc, token_data** argv);
void qz_changeword(arena* out, int argc, token_data** argv);
void qz_debugmode(arena* out, int argc, token_data** argv);
void qz_define(arena* out, int argc, token_data** argv);
void qz_defn(arena* out, int argc, token_data** argv);
void qz_dnl(arena* out, int argc, token_data** argv);
void qz_dumpdef(arena* out, int argc, token_data** argv);
void qz_ifdef(arena* out, int argc, token_data** argv);
void qz_ifelse(arena* out, int argc, token_data** argv);
void qz_indir(arena* out, int argc, token_data** argv);
void qz_popdef(arena* out, int argc, token_data** argv);
void qz_pushdef(arena* out, int argc, token_data** argv);
void qz_shift(arena* out, int argc, token_data** argv);
void qz_traceoff(arena* out, int argc, token_data** argv);
void qz_traceon(arena* out, int argc, token_data** argv);
void qz_undefine(arena* out, int argc, token_data** argv);
// Text
void qz_decr(arena* out, int argc, token_data** argv);
void qz_eval(arena* out, int argc, token_data** argv);
void qz_format(arena* out, int argc, token_data** argv);
void qz_incr(arena* out, int argc, token_data** argv);
void qz_index(arena* out, int argc, token_data** argv);
void qz_len(arena* out, int argc, token_data** argv);
void qz_patsubst(arena* out, int argc, token_data** argv);
void qz_regexp(arena* out, int argc, token_data** argv);
void qz_substr(arena* out, int argc, token_data** argv);
void qz_translit(arena* out, int argc, token_data** argv);
// Files, system and output control
void qz___file__(arena* out, int argc, token_data** argv);
void qz___line__(arena* out, int argc, token_data** argv);
void qz___program__(arena* out, int argc, token_data** argv);
void qz_debugfile(arena* out, int argc, token_data** argv);
void qz_divert(arena* out, int argc, token_data** argv);
void qz_divnum(arena* out, int argc, token_data** argv);
void qz_errprint(arena* out, int argc, token_data** argv);
void qz_esyscmd(arena* out, int argc, token_data** argv);
void qz_include(arena* out, int argc, token_data** argv);
void qz_maketemp(arena* out, int argc, token_data** argv);
void qz_mkstemp(arena* out, int argc, token_data** argv);
void qz_qzexit(arena* out, int argc, token_data** argv);
void qz_qzwrap(arena* out, int argc, token_data** argv);
void qz_sinclude(arena* out, int argc, token_data** argv);
void qz_syscmd(arena* out, int argc, token_data** argv);
void qz_sysval(arena* out, int argc, token_data** argv);
void qz_undivert(arena* out, int argc, token_data** argv);
