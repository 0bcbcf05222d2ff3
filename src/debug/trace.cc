// Trace lines of macro calls.
//
// A line is built whole in trace_buffer's growing object and written with one
// formatted print, so no other output of this process can land inside it.
// The growing object is never finished: emitting or discarding a line just
// shrinks it back to empty, which reuses the same storage for every line.
// Without flag c a call's line stays half-built from trace_pre to its
// trace_done; nothing in between starts another line (the expansion is only
// rescanned after trace_done), but a successful flag decode may drop it.
#include "debug/trace.h"

#include <charconv>
#include <cstdarg>
#include <cstring>

#include "builtins/builtin_table.h"
#include "support/arena.h"
#include "support/diagnostics.h"
#include "support/settings.h"

namespace {

arena trace_buffer;

void append_limited(const char* text) {
  size_t n = strlen(text);
  // Option -l stores 0 for values that are not positive; be as lenient here.
  if (trace_arg_limit <= 0 || static_cast<size_t>(trace_arg_limit) > n) {
    arena_grow(&trace_buffer, text, n);
    return;
  }
  arena_grow(&trace_buffer, text, static_cast<size_t>(trace_arg_limit));
  arena_grow(&trace_buffer, "...", 3);
}

void append_decimal(int value) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  arena_grow(&trace_buffer, digits, static_cast<size_t>(end - digits));
}

void append_quote(const delimiter& quote) {
  if (debug_flags & debug_bits::quote) arena_grow(&trace_buffer, quote.text, quote.length);
}

void append_argument(const token_data* arg) {
  switch (arg->kind) {
    case token_data_type::text:
      trace_append("%l%S%r", arg->text);
      return;
    case token_data_type::builtin_ref: {
      const builtin_entry* entry = builtin_for_handler(arg->builtin);
      if (entry == nullptr)
        internal_error("INTERNAL ERROR: builtin not found in builtin table! (trace_pre ())");
      trace_append("<%s>", entry->name);
      return;
    }
    default:
      internal_error("INTERNAL ERROR: bad token data type (trace_pre ())");
  }
}

}  // namespace

void trace_append(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      arena_grow1(&trace_buffer, *p);
      continue;
    }
    switch (*++p) {
      case 's':
        arena_grow_str(&trace_buffer, va_arg(ap, const char*));
        break;
      case 'S':
        append_limited(va_arg(ap, const char*));
        break;
      case 'd':
        append_decimal(va_arg(ap, int));
        break;
      case 'l':
        append_quote(begin_quote);
        break;
      case 'r':
        append_quote(end_quote);
        break;
      case '\0':
        // A lone "%" at the end: stop rather than read past the format.
        --p;
        break;
      default:
        break;  // unknown directives vanish with their "%"
    }
  }
  va_end(ap);
}

void trace_line_header(int id, int depth) {
  trace_append("qztrace:");
  if (current_location.line != 0) {
    if (debug_flags & debug_bits::file) trace_append("%s:", current_location.file);
    if (debug_flags & debug_bits::line) trace_append("%d:", current_location.line);
  }
  trace_append(" -%d- ", depth);
  if (debug_flags & debug_bits::call_id) trace_append("id %d: ", id);
}

void trace_line_emit() {
  arena_grow1(&trace_buffer, '\0');
  if (debug_stream != nullptr) print_or_die(debug_stream, "%s\n", arena_base(&trace_buffer));
  trace_discard_line();
}

void trace_discard_line() {
  arena_shrink(&trace_buffer, arena_object_size(&trace_buffer));
}

void trace_collect_start(const char* name, int id, int depth) {
  trace_line_header(id, depth);
  trace_append("%s ...", name);
  trace_line_emit();
}

void trace_pre(const char* name, int id, int depth, int argc, token_data** argv) {
  trace_line_header(id, depth);
  trace_append("%s", name);
  if (argc > 1 && (debug_flags & debug_bits::args)) {
    trace_append("(");
    for (int i = 1; i < argc; ++i) {
      if (i > 1) trace_append(", ");
      append_argument(argv[i]);
    }
    trace_append(")");
  }
  if (debug_flags & debug_bits::call) {
    trace_append(" -> ???");
    trace_line_emit();
  }
}

void trace_done(const char* name, int id, int depth, int argc, token_data** /*argv*/,
                const char* expansion) {
  if (debug_flags & debug_bits::call) {
    trace_line_header(id, depth);
    trace_append("%s%s", name, argc > 1 ? "(...)" : "");
  }
  if (expansion != nullptr && (debug_flags & debug_bits::expansion))
    trace_append(" -> %l%S%r", expansion);
  trace_line_emit();
}
