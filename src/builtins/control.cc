// Control builtins: ifdef, ifelse, shift, changequote, changecom, changeword,
// dnl and debugmode.  They choose between argument texts or reconfigure the
// tokenizer and the debug module; none keeps state of its own.
#include <cstring>

#include "builtins/builtin.h"
#include "debug/trace.h"
#include "macro/expand.h"
#include "macro/symbol.h"
#include "support/diagnostics.h"
#include "support/settings.h"

namespace {

// Delimiter arguments that were not given are absent, which differs from
// empty: changequote() switches quoting off, changequote restores the default.
const char* optional_arg(int argc, token_data** argv, int i) {
  return i < argc ? arg_text(argc, argv, i) : nullptr;
}

}  // namespace

void qz_ifdef(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 3, 4)) return;
  symbol* s = symbol_lookup(arg_text(argc, argv, 1), symbol_lookup_mode::find);
  if (s != nullptr && s->value.kind != token_data_type::undefined)
    arena_grow_str(out, arg_text(argc, argv, 2));
  // Excess arguments are ignored, not a reason to drop the third.
  else if (argc >= 4)
    arena_grow_str(out, arg_text(argc, argv, 3));
}

void qz_ifelse(arena* out, int argc, token_data** argv) {
  // A single argument is the idiom for a comment: silence, no warning.
  if (argc == 2) return;
  if (check_arg_count(argv[0], argc, 4, 0)) return;
  // Only the warning matters: 5, 8, 11... arguments leave one unused.
  check_arg_count(argv[0], (argc + 2) % 3, 0, 1);
  int first = 1;
  int left = argc - 1;
  for (;;) {
    // The branches may hold argument lists (the expander flattened the rest).
    if (strcmp(arg_text(argc, argv, first), arg_text(argc, argv, first + 1)) == 0) {
      if (first + 2 < argc) emit_argument(out, argv[first + 2]);
      return;
    }
    if (left == 3) return;
    if (left == 4 || left == 5) {
      emit_argument(out, argv[first + 3]);
      return;
    }
    first += 3;
    left -= 3;
  }
}

void qz_shift(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return;
  emit_joined_args(out, argc - 1, argv + 1, ",", true);
}

void qz_changequote(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 1, 3)) return;
  set_quote_delimiters(optional_arg(argc, argv, 1), optional_arg(argc, argv, 2));
}

void qz_changecom(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 1, 3)) return;
  set_comment_delimiters(optional_arg(argc, argv, 1), optional_arg(argc, argv, 2));
}

void qz_changeword(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 2)) return;
  set_word_syntax(arg_text(argc, argv, 1));
}

void qz_dnl(arena*, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 1);
  skip_to_newline();
}

void qz_debugmode(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 1, 2)) return;
  if (argc == 1) {
    debug_flags = 0;
    return;
  }
  const char* text = arg_text(argc, argv, 1);
  char change = (text[0] == '+' || text[0] == '-') ? text[0] : '\0';
  int bits = parse_debug_flags(change ? text + 1 : text);
  if (bits < 0) {
    report_error(warning_severity, 0, "Debugmode: bad debug flags: `%s'", text);
    return;
  }
  // New flags may change what the half-built line of this very call (traced
  // without flag c) would show; start afresh.
  trace_discard_line();
  if (change == '+')
    debug_flags |= bits;
  else if (change == '-')
    debug_flags &= ~bits;
  else
    debug_flags = bits;
}
