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
#define QZ_HANDLER(name) void qz_##name(arena* out, int argc, token_data** argv)
QZ_HANDLER(placeholder);
// Definition and control
QZ_HANDLER(builtin);
QZ_HANDLER(changecom);
QZ_HANDLER(changequote);
QZ_HANDLER(changeword);
QZ_HANDLER(debugmode);
QZ_HANDLER(define);
QZ_HANDLER(defn);
QZ_HANDLER(dnl);
QZ_HANDLER(dumpdef);
QZ_HANDLER(ifdef);
QZ_HANDLER(ifelse);
QZ_HANDLER(indir);
QZ_HANDLER(popdef);
QZ_HANDLER(pushdef);
QZ_HANDLER(shift);
QZ_HANDLER(traceoff);
QZ_HANDLER(traceon);
QZ_HANDLER(undefine);
// Text
QZ_HANDLER(decr);
QZ_HANDLER(eval);
QZ_HANDLER(format);
QZ_HANDLER(incr);
QZ_HANDLER(index);
QZ_HANDLER(len);
QZ_HANDLER(patsubst);
QZ_HANDLER(regexp);
QZ_HANDLER(substr);
QZ_HANDLER(translit);
// Files, system and output control
QZ_HANDLER(__file__);
QZ_HANDLER(__line__);
QZ_HANDLER(__program__);
QZ_HANDLER(debugfile);
QZ_HANDLER(divert);
QZ_HANDLER(divnum);
QZ_HANDLER(errprint);
QZ_HANDLER(esyscmd);
QZ_HANDLER(include);
QZ_HANDLER(maketemp);
QZ_HANDLER(mkstemp);
QZ_HANDLER(qzexit);
QZ_HANDLER(qzwrap);
QZ_HANDLER(sinclude);
QZ_HANDLER(syscmd);
QZ_HANDLER(sysval);
QZ_HANDLER(undivert);
