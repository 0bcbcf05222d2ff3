// The expander: reads tokens, ships what is not a call, collects the
// arguments of calls and pushes each call's expansion back as input.
//
// Who owns what:
// - The texts of arguments and the token_data records of every argument of
//   the calls under way live in argument_text_arena, stacked in call order.
//   A call that starts while an outer call is half-way through an argument
//   (the arena's growing object is not empty) cannot stack its finished
//   objects there, so it takes a private arena from a small pool instead.
// - The argument vectors of all calls under way form ONE growing object of
//   argument_vector_arena, outer calls first.  Nested calls grow it, which
//   can move it, so a call's argv is computed from its offset only once its
//   own gathering is done, and is valid until the call ends.
// - A call's records are released once its expansion has been pushed: the
//   pushed text lives in the input module's arena, not here.
#include "macro/expand.h"
#include "support/stack_guard.h"

#include <cstdlib>
#include <cstring>

#include "debug/trace.h"
#include "support/diagnostics.h"
#include "support/settings.h"
#include "output/output.h"
#include "support/c_locale.h"

int nesting_depth = 0;
int call_id_counter = 0;

namespace {

struct expander_state {
  arena argument_text_arena;
  arena argument_vector_arena;
  // Private text arenas, one per level of calls that start inside a partly
  // collected argument.  They are kept between calls (released back to the
  // call's first record) so that a nested call does not cost a malloc.
  arena** private_arenas = nullptr;
  int private_capacity = 0;
  int private_in_use = 0;
};

expander_state state;

arena* acquire_private_arena() {
  if (state.private_in_use == state.private_capacity) {
    int capacity = state.private_capacity ? state.private_capacity * 2 : 8;
    state.private_arenas = static_cast<arena**>(
        realloc_or_die(state.private_arenas, sizeof(arena*) * static_cast<size_t>(capacity)));
    for (int i = state.private_capacity; i < capacity; i++) {
      state.private_arenas[i] = static_cast<arena*>(alloc_or_die(sizeof(arena)));
      arena_init(state.private_arenas[i]);
    }
    state.private_capacity = capacity;
  }
  return state.private_arenas[state.private_in_use++];
}

void release_private_arenas() {
  for (int i = 0; i < state.private_capacity; i++) {
    arena_destroy(state.private_arenas[i]);
    free(state.private_arenas[i]);
  }
  free(state.private_arenas);
  state.private_arenas = nullptr;
  state.private_capacity = state.private_in_use = 0;
}

token_data* copy_record(arena* texts, const token_data& td) {
  return static_cast<token_data*>(arena_copy(texts, &td, sizeof td));
}

void append_pointer(arena* vectors, token_data* td) { arena_grow(vectors, &td, sizeof td); }

// Collects one argument into the growing object of target and closes it.
// Returns true when the argument ended with a comma.
bool expand_argument(arena* target, token_data* arg) {
  const location start = current_location;
  arg->kind = token_data_type::undefined;
  arg->builtin = nullptr;
  token_data td;
  token_type type;
  do {
    type = read_token(&td, nullptr);
  } while (type == token_type::other_char && is_c_space(td.text[0]));

  int depth = 0;
  for (;;) {
    switch (type) {
      case token_type::comma:
      case token_type::close_paren:
        if (depth == 0) {
          arena_grow1(target, '\0');
          char* text = static_cast<char*>(arena_finish(target));
          if (arg->kind == token_data_type::undefined) arg->kind = token_data_type::text;
          // A builtin argument keeps its reference; its trailing text is
          // dropped with the arena.
          arg->text = arg->source_text = text;
          return type == token_type::comma;
        }
        if (type == token_type::close_paren) depth--;
        expand_token(target, type, &td, start.line);
        break;
      case token_type::open_paren:
        depth++;
        expand_token(target, type, &td, start.line);
        break;
      case token_type::other_char:
      case token_type::word:
      case token_type::quoted_text:
        expand_token(target, type, &td, start.line);
        break;
      case token_type::builtin_token:
        if (arena_object_size(target) == 0) {
          arg->kind = token_data_type::builtin_ref;
          arg->builtin = td.builtin;
        }
        break;
      case token_type::end_of_input:
        report_error_at(1, 0, start.file, start.line, "ERROR: end of file in argument list");
        return false;
      default:
        internal_error("INTERNAL ERROR: bad token type in expand_argument ()");
    }
    collect_plain_argument(target, &depth);
    type = read_token(&td, nullptr);
  }
}

// Appends entry 0 and the arguments of a call to the vector object.
void gather_arguments(symbol* s, arena* vectors, arena* texts) {
  token_data td;
  td.kind = token_data_type::text;
  td.text = td.source_text = s->name;
  append_pointer(vectors, copy_record(texts, td));
  if (peek_token_type() != token_type::open_paren) return;
  read_token(&td, nullptr);
  bool more;
  do {
    more = expand_argument(texts, &td);
    if (!s->takes_builtin_args && td.kind == token_data_type::builtin_ref) {
      td.kind = token_data_type::text;
      td.text = td.source_text = "";
      td.builtin = nullptr;
    }
    append_pointer(vectors, copy_record(texts, td));
  } while (more);
}

void substitute_body(arena* out, symbol* s, int argc, token_data** argv);

// strlen, known already for the text of the token read last.
inline size_t text_length(const char* text) {
  return text == last_token_text ? last_token_length : strlen(text);
}

}  // namespace

// ===========================================================================
// The expansion loop

void expand_pending_input() {
  arena_init(&state.argument_text_arena);
  arena_init(&state.argument_vector_arena);
  token_data td;
  int line = 0;
  token_type type;
  for (;;) {
    ship_plain_input();
    if ((type = read_token(&td, &line)) == token_type::end_of_input) break;
    expand_token(nullptr, type, &td, line);
  }
  arena_destroy(&state.argument_text_arena);
  arena_destroy(&state.argument_vector_arena);
  release_private_arenas();
}

void expand_token(arena* target, token_type type, token_data* td, int line) {
  switch (type) {
    case token_type::end_of_input:
    case token_type::builtin_token:
      return;
    case token_type::quoted_text:
    case token_type::open_paren:
    case token_type::comma:
    case token_type::close_paren:
    case token_type::other_char:
      ship_text(target, td->text, text_length(td->text), line);
      return;
    case token_type::word: {
      // One pass gives the length and the hash: no strlen, no strcmp.
      uint32_t h = 0;
      const char* end = td->text;
      for (; *end; ++end) h = symbol_hash_step(h, *end);
      symbol* s = symbol_find(td->text, static_cast<size_t>(end - td->text), h);
      if (!s || s->value.kind == token_data_type::undefined ||
          (s->value.kind == token_data_type::builtin_ref && s->needs_parens &&
           peek_token_type() != token_type::open_paren)) {
        ship_text(target, td->source_text, text_length(td->source_text), line);
        return;
      }
      expand_call(s);
      return;
    }
  }
  internal_error("INTERNAL ERROR: bad token type in expand_token ()");
}

// ===========================================================================
// Calls

void expand_call(symbol* s) {
  const location at_name = current_location;
  s->active_calls++;
  nesting_depth++;
  if (nesting_limit > 0 && nesting_depth > nesting_limit)
    report_error(1, 0, "recursion limit of %d exceeded, use -L<N> to change it", nesting_limit);
  // Without a limit, or with a large one, the stack is what bounds nesting:
  // stop with a message rather than crash.
  if (stack_nearly_exhausted())
    report_error(1, 0, "ERROR: nesting of %d macro calls exhausts the stack", nesting_depth);
  const int id = ++call_id_counter;
  const bool traced = (debug_flags & debug_bits::trace_all) || s->traced;

  arena* vectors = &state.argument_vector_arena;
  const size_t vector_start = arena_object_size(vectors);
  const bool use_private = arena_object_size(&state.argument_text_arena) != 0;
  arena* texts = use_private ? acquire_private_arena() : &state.argument_text_arena;

  if (traced && (debug_flags & debug_bits::call)) trace_collect_start(s->name, id, nesting_depth);
  gather_arguments(s, vectors, texts);
  const int argc = static_cast<int>((arena_object_size(vectors) - vector_start) / sizeof(token_data*));
  token_data** argv = reinterpret_cast<token_data**>(arena_base(vectors) + vector_start);

  const location after_call = current_location;
  current_location = at_name;
  if (traced) trace_pre(s->name, id, nesting_depth, argc, argv);
  arena* expansion = push_string_begin();
  call_macro(s, argc, argv, expansion);
  const char* expanded = push_string_end();
  if (traced) trace_done(s->name, id, nesting_depth, argc, argv, expanded);
  current_location = after_call;

  nesting_depth--;
  s->active_calls--;
  // Entry 0 is this call's first record in its text arena: releasing back
  // to it drops every text and record the call added.
  token_data* first = argv[0];
  if (s->pending_removal) release_symbol(s);
  arena_release(texts, first);
  if (use_private) state.private_in_use--;
  arena_shrink(vectors, static_cast<size_t>(argc) * sizeof(token_data*));
}

void call_macro(symbol* s, int argc, token_data** argv, arena* out) {
  switch (s->value.kind) {
    case token_data_type::builtin_ref:
      s->value.builtin(out, argc, argv);
      return;
    case token_data_type::text:
      substitute_body(out, s, argc, argv);
      return;
    default:
      break;
  }
  internal_error("INTERNAL ERROR: bad symbol type in call_macro ()");
}

// ===========================================================================
// Body substitution

namespace {

void append_arg(arena* out, int argc, token_data** argv, long n) {
  if (n < 0 || n >= argc) return;
  const token_data* td = argv[n];
  if (td->kind == token_data_type::text) arena_grow_str(out, td->text);
}

// Reads the argument number after "$"; the cursor ends on the first byte
// after it.  Numbers past the 32-bit range name no argument (-1).
long read_argument_number(const char** cursor) {
  const char* p = *cursor;
  if (traditional) {
    *cursor = p + 1;
    return *p - '0';
  }
  long n = 0;
  bool too_large = false;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (!too_large) {
      n = n * 10 + (*p - '0');
      if (n > INT32_MAX) too_large = true;
    }
  }
  *cursor = p;
  return too_large ? -1 : n;
}

void substitute_body(arena* out, symbol* s, int argc, token_data** argv) {
  const char* p = s->value.text;
  for (;;) {
    // Copy the run up to the next "$" in one piece.
    const char* dollar = strchr(p, '$');
    if (!dollar) {
      arena_grow_str(out, p);
      return;
    }
    arena_grow(out, p, static_cast<size_t>(dollar - p));
    p = dollar + 1;
    const char c = *p;
    if (c >= '0' && c <= '9') {
      append_arg(out, argc, argv, read_argument_number(&p));
    } else if (c == '#') {
      emit_decimal(out, argc - 1);
      p++;
    } else if (c == '*' || c == '@') {
      emit_joined_args(out, argc, argv, ",", c == '@');
      p++;
    } else {
      // A lone "$": the byte after it is read normally, so "$$1" is "$"
      // followed by argument 1.
      arena_grow1(out, '$');
    }
  }
}

}  // namespace
