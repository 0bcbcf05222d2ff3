// Text definitions with the --warn-macro-sequence test, the define/pushdef
// back end, and the argument helpers every handler shares.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin.h"
#include "support/c_locale.h"
#include "support/diagnostics.h"
#include "support/regex_service.h"
#include "support/settings.h"

// ===========================================================================
// The --warn-macro-sequence test

namespace {

// "$" then either "{...}" or two or more digits: references a reader may
// take for an argument beyond $9 or for a shell-style variable.
const char default_sequence_pattern[] = "\\$\\({[^}]*}\\|[0-9][0-9]+\\)";

struct sequence_state {
  pattern_buffer buf;
  match_registers regs;  // adopted empty once; later searches reuse the arrays
  bool in_use = false;
};
sequence_state sequence_pattern;

// Warns once for every non-empty match in a new definition's text.
void test_sequences(const char* name, const char* text) {
  size_t full_length = strlen(text);
  // The engine counts in int; a text beyond that is only tested in part.
  int length = full_length > INT_MAX ? INT_MAX : static_cast<int>(full_length);
  pattern_buffer* buf = &sequence_pattern.buf;
  match_registers* regs = &sequence_pattern.regs;
  int offset = 0;
  while (offset <= length) {
    int found = regex_search(buf, text, length, offset, length - offset, regs);
    if (found == -1) return;
    regoff_t start = regs->start[0];
    regoff_t end = regs->end[0];
    if (start == end) {  // an empty match would be found again at once
      offset = found + 1;
      continue;
    }
    report_error(warning_severity, 0, "Warning: definition of `%s' contains sequence `%.*s'", name,
                 static_cast<int>(end - start), text + start);
    offset = static_cast<int>(end);
  }
}

}  // namespace

void set_sequence_warning(const char* pattern) {
  release_sequence_warning();
  if (!pattern) pattern = default_sequence_pattern;
  if (!*pattern) return;
  prepare_pattern_buffer(&sequence_pattern.buf, &sequence_pattern.regs);
  const char* failure = regex_compile(pattern, strlen(pattern), &sequence_pattern.buf);
  if (failure) {
    // Status 1 ends the run inside the reporter.
    report_error(1, 0, "--warn-macro-sequence: bad regular expression `%s': %s", pattern, failure);
    return;
  }
  regex_adopt_registers(&sequence_pattern.buf, &sequence_pattern.regs, 0, nullptr, nullptr);
  sequence_pattern.in_use = true;
}

void release_sequence_warning() {
  if (!sequence_pattern.in_use) return;
  release_pattern_buffer(&sequence_pattern.buf, &sequence_pattern.regs);
  sequence_pattern.in_use = false;
}

// ===========================================================================
// Definitions

void install_text_macro(const char* name, const char* text, symbol_lookup_mode mode) {
  const char* body = text ? text : "";
  size_t size = strlen(body) + 1;
  // A symbol made for the definition keeps the body in its own allocation.
  // Neither insert nor push frees a text, so body is still valid after the
  // look-up even when it is the text being replaced.
  symbol* s = symbol_lookup_sized(name, mode, size);
  set_symbol_text(s, body, size);
  s->takes_builtin_args = false;
  s->needs_parens = false;
  s->passes_branches = false;
  s->expands_empty = false;
  if (sequence_pattern.in_use && text) test_sequences(name, s->value.text);
}

void define_macro(int argc, token_data** argv, symbol_lookup_mode mode) {
  if (check_arg_count(argv[0], argc, 2, 3)) return;
  if (argv[1]->kind != token_data_type::text) {
    report_error(warning_severity, 0, "Warning: %s: invalid macro name ignored",
                 arg_text(argc, argv, 0));
    return;
  }
  const char* name = argv[1]->text;
  if (argc == 2) {
    install_text_macro(name, "", mode);
    return;
  }
  switch (argv[2]->kind) {
    case token_data_type::text:
      install_text_macro(name, argv[2]->text, mode);
      return;
    case token_data_type::builtin_ref: {
      // Flags come from the table row, not from the symbol the token left.
      const builtin_entry* entry = builtin_for_handler(argv[2]->builtin);
      if (!entry) return;
      install_builtin(name, entry, mode);
      return;
    }
    default:
      internal_error("INTERNAL ERROR: bad token data type in define_macro ()");
  }
}

// ===========================================================================
// Argument helpers

bool check_arg_count(token_data* name, int argc, int min, int max) {
  if (min > 0 && argc < min) {
    if (!quiet)
      report_error(warning_severity, 0, "Warning: too few arguments to builtin `%s'", name->text);
    return true;
  }
  if (max > 0 && argc > max && !quiet)
    report_error(warning_severity, 0, "Warning: excess arguments to builtin `%s' ignored",
                 name->text);
  return false;
}

bool parse_int_arg(token_data* name, const char* text, int32_t* value) {
  if (*text == '\0') {
    *value = 0;
    report_error(warning_severity, 0, "empty string treated as 0 in builtin `%s'", name->text);
    return true;
  }
  char* rest;
  errno = 0;
  long converted = strtol(text, &rest, 10);
  bool overflow = errno == ERANGE;
  if (converted > INT32_MAX) {
    converted = INT32_MAX;
    overflow = true;
  } else if (converted < INT32_MIN) {
    converted = INT32_MIN;
    overflow = true;
  }
  *value = static_cast<int32_t>(converted);
  if (*rest != '\0') {
    report_error(warning_severity, 0, "non-numeric argument to builtin `%s'", name->text);
    return false;
  }
  if (is_c_space(*text))
    report_error(warning_severity, 0, "leading whitespace ignored in builtin `%s'", name->text);
  else if (overflow)
    report_error(warning_severity, 0, "numeric overflow detected in builtin `%s'", name->text);
  return true;
}
