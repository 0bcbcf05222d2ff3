// Definition builtins: define, pushdef, undefine, popdef, defn, builtin,
// indir, dumpdef, traceon and traceoff.  They check their arguments and hand
// over to the symbol table, the expander and the debug module.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "builtins/builtin.h"
#include "debug/debug_stream.h"
#include "macro/expand.h"
#include "macro/symbol.h"
#include "support/diagnostics.h"
#include "support/settings.h"

namespace {

// Arguments that are builtin tokens reach a callee that cannot take them as
// the empty text, exactly as the argument gathering would have made them.
void blank_builtin_args(int argc, token_data** argv) {
  for (int i = 2; i < argc; ++i) {
    if (argv[i]->kind != token_data_type::builtin_ref) continue;
    argv[i]->kind = token_data_type::text;
    argv[i]->text = "";
    argv[i]->builtin = nullptr;
  }
}

// Shared front of builtin and indir: true when argument 1 can name something.
bool has_macro_name(int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return false;
  if (argv[1]->kind != token_data_type::text) {
    report_error(warning_severity, 0, "Warning: %s: invalid macro name ignored", argv[0]->text);
    return false;
  }
  return true;
}

void append_quoted(arena* out, const char* text) {
  arena_grow(out, begin_quote.text, begin_quote.length);
  arena_grow_str(out, text);
  arena_grow(out, end_quote.text, end_quote.length);
}

// ---------------------------------------------------------------------------
// dumpdef helpers

void gather_visible(symbol* s, void* data) {
  if (s->covered || s->value.kind == token_data_type::undefined) return;
  static_cast<std::vector<symbol*>*>(data)->push_back(s);
}

bool name_before(const symbol* a, const symbol* b) {
  return strcmp(a->name(), b->name()) < 0;
}

void dump_symbol(const symbol* s) {
  print_or_die(debug_stream, "%s:\t", s->name());
  switch (s->value.kind) {
    case token_data_type::text:
      if (debug_flags & debug_bits::quote)
        print_or_die(debug_stream, "%s%s%s\n", begin_quote.text, s->value.text, end_quote.text);
      else
        print_or_die(debug_stream, "%s\n", s->value.text);
      return;
    case token_data_type::builtin_ref: {
      const builtin_entry* entry = builtin_for_handler(s->value.builtin);
      if (entry == nullptr) internal_error("INTERNAL ERROR: builtin not found in builtin table");
      print_or_die(debug_stream, "<%s>\n", entry->name);
      return;
    }
    default:
      internal_error("INTERNAL ERROR: bad token data type in qz_dumpdef ()");
  }
}

// ---------------------------------------------------------------------------
// Trace marks

void mark_traced(symbol* s, void*) {
  set_trace_mark(s, true);
}
void mark_untraced(symbol* s, void*) {
  set_trace_mark(s, false);
}

}  // namespace

void set_trace_mark(symbol* s, bool mark) {
  s->traced = mark;
  if (mark || s->value.kind != token_data_type::undefined) return;
  // A pop removes the name's current definition.  When a pushdef covers the
  // placeholder, that would be the covering, real definition: keep it, and
  // leave the unmarked placeholder, which reads as undefined, underneath.
  if (s->covered) return;
  // The pop frees the symbol and its name, so look up with a copy.
  char* name = strdup_or_die(s->name());
  symbol_lookup(name, symbol_lookup_mode::pop);
  free(name);
}

void qz_define(arena*, int argc, token_data** argv) {
  define_macro(argc, argv, symbol_lookup_mode::insert);
}

void qz_pushdef(arena*, int argc, token_data** argv) {
  define_macro(argc, argv, symbol_lookup_mode::push);
}

void qz_undefine(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return;
  for (int i = 1; i < argc; ++i)
    symbol_lookup(arg_text(argc, argv, i), symbol_lookup_mode::remove_all);
}

void qz_popdef(arena*, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return;
  for (int i = 1; i < argc; ++i) symbol_lookup(arg_text(argc, argv, i), symbol_lookup_mode::pop);
}

void qz_defn(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 0)) return;
  for (int i = 1; i < argc; ++i) {
    const char* name = arg_text(argc, argv, i);
    symbol* s = symbol_lookup(name, symbol_lookup_mode::find);
    if (s == nullptr) continue;
    switch (s->value.kind) {
      case token_data_type::text:
        // Quoted, so rescanning gives back the body instead of expanding it.
        append_quoted(out, s->value.text);
        break;
      case token_data_type::builtin_ref:
        if (s->value.builtin == placeholder_builtin()->handler)
          report_error(warning_severity, 0,
                       "builtin `%s' requested by frozen file is not supported", name);
        else if (argc == 2)
          push_builtin_token(s->value.builtin);
        else
          report_error(warning_severity, 0, "Warning: cannot concatenate builtin `%s'", name);
        break;
      case token_data_type::undefined:
        break;  // a trace placeholder has no definition to give
      default:
        internal_error("INTERNAL ERROR: bad symbol type in qz_defn ()");
    }
  }
}

void qz_builtin(arena* out, int argc, token_data** argv) {
  if (!has_macro_name(argc, argv)) return;
  const char* name = argv[1]->text;
  const builtin_entry* entry = builtin_for_name(name);
  if (entry == placeholder_builtin()) {
    report_error(warning_severity, 0, "undefined builtin `%s'", name);
    return;
  }
  if (!(entry->flags & builtin_flags::takes_builtin_args)) blank_builtin_args(argc, argv);
  entry->handler(out, argc - 1, argv + 1);
}

void qz_indir(arena* out, int argc, token_data** argv) {
  if (!has_macro_name(argc, argv)) return;
  const char* name = argv[1]->text;
  symbol* s = symbol_lookup(name, symbol_lookup_mode::find);
  if (s == nullptr || s->value.kind == token_data_type::undefined) {
    report_error(warning_severity, 0, "undefined macro `%s'", name);
    return;
  }
  if (!s->takes_builtin_args) blank_builtin_args(argc, argv);
  call_macro(s, argc - 1, argv + 1, out);
}

void qz_dumpdef(arena*, int argc, token_data** argv) {
  std::vector<symbol*> listed;
  if (argc <= 1) {
    for_each_symbol(gather_visible, &listed);
  } else {
    for (int i = 1; i < argc; ++i) {
      const char* name = arg_text(argc, argv, i);
      symbol* s = symbol_lookup(name, symbol_lookup_mode::find);
      if (s != nullptr && s->value.kind != token_data_type::undefined)
        listed.push_back(s);
      else
        report_error(warning_severity, 0, "undefined macro `%s'", name);
    }
  }
  std::stable_sort(listed.begin(), listed.end(), name_before);
  if (debug_stream == nullptr) return;
  for (const symbol* s : listed) dump_symbol(s);
}

void qz_traceon(arena*, int argc, token_data** argv) {
  if (argc <= 1) {
    for_each_symbol(mark_traced, nullptr);
    return;
  }
  for (int i = 1; i < argc; ++i) {
    const char* name = arg_text(argc, argv, i);
    symbol* s = symbol_lookup(name, symbol_lookup_mode::find);
    // A placeholder keeps the mark until the name is defined.
    if (s == nullptr) s = symbol_lookup(name, symbol_lookup_mode::insert);
    set_trace_mark(s, true);
  }
}

void qz_traceoff(arena*, int argc, token_data** argv) {
  if (argc <= 1) {
    for_each_symbol(mark_untraced, nullptr);
    return;
  }
  for (int i = 1; i < argc; ++i) {
    symbol* s = symbol_lookup(arg_text(argc, argv, i), symbol_lookup_mode::find);
    if (s != nullptr) set_trace_mark(s, false);
  }
}
