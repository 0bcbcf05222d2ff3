// The builtin table, the predefined macros and the start-up definitions.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin.h"
#include "support/diagnostics.h"
#include "support/settings.h"

// ===========================================================================
// Tables

namespace {

using namespace builtin_flags;

// Row order is the order of start-up definition; it has no other visible
// effect.  The terminating row ends every search of the table.
constexpr builtin_entry builtin_table[] = {
    {"__file__", extension_only, qz___file__},
    {"__line__", extension_only, qz___line__},
    {"__program__", extension_only, qz___program__},
    {"builtin", extension_only | takes_builtin_args | needs_parens, qz_builtin},
    {"changecom", expands_empty, qz_changecom},
    {"changequote", expands_empty, qz_changequote},
    {"changeword", extension_only | needs_parens | expands_empty, qz_changeword},
    {"debugmode", extension_only | expands_empty, qz_debugmode},
    {"debugfile", extension_only | expands_empty, qz_debugfile},
    {"decr", needs_parens, qz_decr},
    {"define", takes_builtin_args | needs_parens | expands_empty, qz_define},
    {"defn", needs_parens, qz_defn},
    {"divert", expands_empty, qz_divert},
    {"divnum", 0, qz_divnum},
    {"dnl", expands_empty, qz_dnl},
    {"dumpdef", expands_empty, qz_dumpdef},
    {"errprint", needs_parens | expands_empty, qz_errprint},
    {"esyscmd", extension_only | needs_parens, qz_esyscmd},
    {"eval", needs_parens, qz_eval},
    {"format", extension_only | needs_parens, qz_format},
    {"ifdef", needs_parens, qz_ifdef},
    {"ifelse", needs_parens | passes_branches, qz_ifelse},
    {"include", needs_parens, qz_include},
    {"incr", needs_parens, qz_incr},
    {"index", needs_parens, qz_index},
    {"indir", extension_only | takes_builtin_args | needs_parens, qz_indir},
    {"len", needs_parens, qz_len},
    {"qzexit", 0, qz_qzexit},
    {"qzwrap", needs_parens | expands_empty, qz_qzwrap},
    {"maketemp", needs_parens, qz_maketemp},
    {"mkstemp", needs_parens, qz_mkstemp},
    {"patsubst", extension_only | needs_parens, qz_patsubst},
    {"popdef", needs_parens | expands_empty, qz_popdef},
    {"pushdef", takes_builtin_args | needs_parens | expands_empty, qz_pushdef},
    {"regexp", extension_only | needs_parens, qz_regexp},
    {"shift", needs_parens, qz_shift},
    {"sinclude", needs_parens, qz_sinclude},
    {"substr", needs_parens, qz_substr},
    {"syscmd", needs_parens | expands_empty, qz_syscmd},
    {"sysval", 0, qz_sysval},
    {"traceoff", expands_empty, qz_traceoff},
    {"traceon", expands_empty, qz_traceon},
    {"translit", needs_parens, qz_translit},
    {"undefine", needs_parens | expands_empty, qz_undefine},
    {"undivert", expands_empty, qz_undivert},
    {nullptr, 0, nullptr},
};

// The subtraction leaves out the terminating row, so loops bounded by this count never meet the
// null name.
constexpr size_t builtin_count = sizeof builtin_table / sizeof builtin_table[0] - 1;
static_assert(builtin_count == 45, "45 builtins plus the terminating row");

// Evaluated at compile time: twelve of the 45 rows carry extension_only, which leaves 45 - 12 =
// 33.
constexpr size_t count_without_extensions() {
  size_t n = 0;
  for (size_t i = 0; i < builtin_count; ++i)
    if (!(builtin_table[i].flags & extension_only)) ++n;
  return n;
}
static_assert(count_without_extensions() == 33, "a traditional run starts with 33 builtins");

// Stands in for a builtin a frozen state names but this table lacks; kept
// outside the searchable table so builtin_for_name never matches it by name.
const builtin_entry placeholder_entry = {"placeholder", extension_only, qz_placeholder};

// One macro with a name for each mode. The end of the table is told from value, because a null
// traditional_name also occurs in a real row.
struct predefined_macro {
  const char* traditional_name;  // null: not defined in traditional mode
  const char* extended_name;
  const char* value;  // null ends the table
};

const predefined_macro predefined_table[] = {
    {"os2", "__os2__", ""},
    {nullptr, "__zyn__", ""},
    {nullptr, nullptr, nullptr},
};

}  // namespace

// ===========================================================================
// Look-ups

const builtin_entry* builtin_for_name(const char* name) {
  for (const builtin_entry* e = builtin_table; e->name; ++e)
    if (strcmp(e->name, name) == 0) return e;
  // An unknown name still yields an entry, so callers compare the result with
  // placeholder_builtin(), as qz_builtin does; a null test would never fire.
  return &placeholder_entry;
}

// Leads from the handler kept in a symbol or token back to its row, which is how define_macro
// recovers the flags and dump_symbol the name. No two rows share a handler, so at most one
// matches.
const builtin_entry* builtin_for_handler(builtin_handler handler) {
  for (const builtin_entry* e = builtin_table; e->name; ++e)
    if (e->handler == handler) return e;
  // The placeholder is not a table row and needs its own test; without it define_macro would
  // silently drop a definition made from its token.
  return handler == placeholder_entry.handler ? &placeholder_entry : nullptr;
}

const builtin_entry* placeholder_builtin() {
  return &placeholder_entry;
}

// ===========================================================================
// Definitions

void install_builtin(const char* name, const builtin_entry* entry, symbol_lookup_mode mode) {
  symbol* s = symbol_lookup(name, mode);
  // All four flags are written, false ones included, because the symbol may still carry those of
  // an earlier definition; install_text_macro clears the same four.
  s->takes_builtin_args = (entry->flags & takes_builtin_args) != 0;
  s->needs_parens = (entry->flags & needs_parens) != 0;
  s->passes_branches = (entry->flags & passes_branches) != 0;
  s->expands_empty = (entry->flags & expands_empty) != 0;
  // This test must come before kind is overwritten below, after which a newly defined name looks
  // the same as a redefined one.
  if (s->value.kind == token_data_type::undefined) advance_scan_epoch();
  // The symbol owns a text value; replacing it by a builtin must not leak it.
  drop_symbol_text(s);
  // The symbol keeps the handler and not the row, so finding the table name again goes through
  // builtin_for_handler.
  s->value.kind = token_data_type::builtin_ref;
  s->value.builtin = entry->handler;
}

// The settings traditional and prefix_builtins must be final before this runs, since both decide
// here which names exist.
void install_initial_definitions() {
  static const char prefix[] = "qz_";
  // The longest names have 11 characters, so prefix and NUL bring the use to 15 bytes; snprintf
  // would cut a name that outgrew the buffer.
  char name[64];
  for (const builtin_entry* e = builtin_table; e->name; ++e) {
    if (traditional && (e->flags & extension_only)) continue;
    // The prefix changes the symbol's name only: define is then called as qz_define, while builtin
    // still finds its row under plain define.
    const char* defined_as = e->name;
    if (prefix_builtins) {
      snprintf(name, sizeof name, "%s%s", prefix, e->name);
      defined_as = name;
    }
    install_builtin(defined_as, e, symbol_lookup_mode::insert);
  }
  // The prefix is not applied to these. A traditional run gets os2 alone, any other run both
  // __os2__ and __zyn__.
  for (const predefined_macro* m = predefined_table; m->value; ++m) {
    const char* defined_as = traditional ? m->traditional_name : m->extended_name;
    if (defined_as) install_text_macro(defined_as, m->value, symbol_lookup_mode::insert);
  }
}

// Argument 0 is the name the macro was called by, which may differ from the entry's own name.
void qz_placeholder(arena*, int argc, token_data** argv) {
  report_error(warning_severity, 0, "builtin `%s' requested by frozen file is not supported",
               arg_text(argc, argv, 0));
}
