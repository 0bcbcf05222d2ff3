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
// - Argument lists by reference (rules in input/arg_lists.cc): a call whose
//   last arguments are a list's tail gets as argv a window on the list's
//   slots: its own entries (name and the arguments before the tail) are
//   written into the slots just before the tail while it runs, the slots'
//   values saved after its entries in argument_vector_arena, and put back
//   when it ends.  Only one call runs at a time (handlers do not expand), so
//   windows never overlap in time; the list's records themselves never
//   change, and its text is always made from the records.
// - An argument may carry lists at offsets of its text (a quoted string that
//   took a list block whole).  Such an argument holds them until its call
//   ends, and is flattened to plain text before anything but a text macro's
//   "$N" or ifelse's chosen branch looks at it.
#include "macro/expand.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/trace.h"
#include "output/output.h"
#include "support/c_locale.h"
#include "support/diagnostics.h"
#include "support/settings.h"
#include "support/stack_guard.h"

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
  // Lists in the arguments being collected, outer arguments first; each
  // argument owns the entries above the mark it took when it began.
  std::vector<list_segment> arg_lists;
  // The running call's window on a list (list null: none).
  struct {
    arg_list* list = nullptr;
    token_data** tail = nullptr;  // first slot of the list's elements in argv
    token_data** end = nullptr;   // one past the list's last slot
  } window;
  arena scratch;  // flattened texts shipped to the output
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

void append_pointer(arena* vectors, token_data* td) {
  arena_grow(vectors, &td, sizeof td);
}

enum class arg_end { comma, close, tail };

// Where an argument begins (depth 0, nothing collected), takes a list block
// that would be read as the call's remaining arguments and its ")" (rule 4
// of arg_lists.cc); entries is the number of argv entries so far.
bool take_list_tail(int entries, list_ref* tail) {
  unsigned char b, e;
  if (!default_word_syntax || !simple_quotes(&b, &e)) return false;
  if ((top_level_class[b] & top_level_bits::word_start) || b == ')') return false;
  if (begin_comment.length) {
    unsigned char c = static_cast<unsigned char>(begin_comment.text[0]);
    if (c == b || c == ',' || c == ')') return false;
  }
  // The window needs a slot before the tail for each entry so far.
  return take_list_block(tail, entries, ')');
}

// Gives the argument the lists collected into it since mark.
inline void attach_lists(arena* target, token_data* arg, size_t mark) {
  std::vector<list_segment>& lists = state.arg_lists;
  if (!arg_lists_alive || lists.size() == mark) return;
  if (arg->kind == token_data_type::text) {
    lists.push_back({0, {nullptr, 0, 0, 0}});
    arg->lists = static_cast<const list_segment*>(
        arena_copy(target, &lists[mark], sizeof(list_segment) * (lists.size() - mark)));
  } else {
    for (size_t i = mark; i < lists.size(); ++i) release_list(lists[i].ref.list);
  }
  lists.resize(mark);
}

// Takes up the lists of a quoted string that lies in target's growing
// object from offset start: each list goes in at its offset in the string,
// and those past a NUL that cut the string are left to the token.
void take_string_lists(arena* target, const list_segment* seg, size_t start) {
  const size_t length = arena_object_size(target) - start;
  for (; seg->ref.list && seg->offset <= length; ++seg) {
    hold_list(seg->ref.list);
    state.arg_lists.push_back({start + seg->offset, seg->ref});
  }
}

// Collects one argument into the growing object of target and closes it.
// Returns how it ended: with a comma, with the closing parenthesis, or with
// the rest of the arguments taken as a list's tail (*tail; the ")" is left
// to read).
arg_end expand_argument(arena* target, token_data* arg, int entries, list_ref* tail, bool* plain) {
  const location start = current_location;
  arg->kind = token_data_type::undefined;
  arg->builtin = nullptr;  // and no lists
  const size_t mark = state.arg_lists.size();
  if (list_blocks_in_stack && take_list_tail(entries, tail)) return arg_end::tail;
  // Closes the argument at the comma or parenthesis that ends it.
  auto finish = [&](bool comma) {
    arena_grow1(target, '\0');
    char* text = static_cast<char*>(arena_finish(target));
    if (arg->kind == token_data_type::undefined) arg->kind = token_data_type::text;
    // A builtin argument keeps its reference; its trailing text is dropped
    // with the arena.
    arg->text = arg->source_text = text;
    attach_lists(target, arg, mark);
    return comma ? arg_end::comma : arg_end::close;
  };
  // Still nothing collected after a call (which expanded to a list, say):
  // the list would be read as this argument and the ones after it.
  auto list_follows = [&](int depth) {
    return list_blocks_in_stack && depth == 0 && arena_object_size(target) == 0 &&
           arg->kind == token_data_type::undefined && state.arg_lists.size() == mark &&
           take_list_tail(entries, tail);
  };
  int depth = 0;
  // The leading blanks, the plain text after them and the comma or
  // parenthesis after that, where the top block holds them as they stand;
  // the tokenizer reads whatever is left.  Blank tokens are skipped only
  // while nothing came before them.
  bool called = false;
  if (int end = collect_plain_argument(target, &depth, true, &called)) {
    // Plain text alone, read from the buffer: no call, quote or delimiter.
    *plain = !called;
    return finish(end == ',');
  }
  if (called && list_follows(depth)) return arg_end::tail;
  const bool leading = !called && arena_object_size(target) == 0;
  token_data td;
  token_type type;
  // A quoted string's text goes straight into the argument, from here on.
  size_t string_start;
  auto read = [&] {
    string_start = arena_object_size(target);
    return read_token_into(&td, target);
  };
  do {
    type = read();
  } while (leading && type == token_type::other_char && is_c_space(td.text[0]));

  for (;;) {
    switch (type) {
      case token_type::comma:
      case token_type::close_paren:
        if (depth == 0) return finish(type == token_type::comma);
        if (type == token_type::close_paren) depth--;
        expand_token(target, type, &td, start.line);
        break;
      case token_type::open_paren:
        depth++;
        expand_token(target, type, &td, start.line);
        break;
      case token_type::quoted_text:
        if (!td.text) {
          if (td.lists) take_string_lists(target, td.lists, string_start);
          break;
        }
        expand_token(target, type, &td, start.line);
        break;
      case token_type::other_char:
      case token_type::word:
        expand_token(target, type, &td, start.line);
        break;
      case token_type::builtin_token:
        if (arena_object_size(target) == 0 && state.arg_lists.size() == mark) {
          arg->kind = token_data_type::builtin_ref;
          arg->builtin = td.builtin;
        }
        break;
      case token_type::end_of_input:
        report_error_at(1, 0, start.file, start.line, "ERROR: end of file in argument list");
        return arg_end::close;
      default:
        internal_error("INTERNAL ERROR: bad token type in expand_argument ()");
    }
    if (int end = collect_plain_argument(target, &depth, false, &called)) return finish(end == ',');
    if (list_follows(depth)) return arg_end::tail;
    type = read();
  }
}

// Appends entry 0 and the arguments of a call to the vector object; when
// the last arguments are a list's tail, sets *tail instead of appending them.
// True when there were arguments and each was plain text alone, read from
// the buffer.
bool gather_arguments(symbol* s, arena* vectors, arena* texts, list_ref* tail) {
  token_data td;
  td.kind = token_data_type::text;
  td.text = td.source_text = s->name();
  append_pointer(vectors, copy_record(texts, td));
  const plain_byte paren = take_plain_byte('(');
  if (paren == plain_byte::other) return false;
  if (paren == plain_byte::unknown) {
    if (peek_token_type() != token_type::open_paren) return false;
    read_token(&td, nullptr);
  }
  bool all_plain = true;
  int entries = 1;
  arg_end end;
  do {
    bool plain = false;
    end = expand_argument(texts, &td, entries, tail, &plain);
    all_plain = all_plain && plain;
    if (end == arg_end::tail) {
      if (read_token(&td, nullptr) != token_type::close_paren)
        internal_error("INTERNAL ERROR: list tail without ) in gather_arguments ()");
      return false;
    }
    if (!s->takes_builtin_args && td.kind == token_data_type::builtin_ref) {
      td.kind = token_data_type::text;
      td.text = td.source_text = "";
      td.builtin = nullptr;
    }
    append_pointer(vectors, copy_record(texts, td));
    ++entries;
  } while (end == arg_end::comma);
  return all_plain;
}

// Replaces an argument's text by the text its lists stand for.
void flatten_argument(arena* texts, token_data* td) {
  append_flattened(texts, td->text, strlen(td->text), td->lists);
  arena_grow1(texts, '\0');
  td->text = td->source_text = static_cast<const char*>(arena_finish(texts));
  release_segments(td->lists);
  td->lists = nullptr;
}

// Whether argument i of n (argc - 1) reaches the definition with its lists:
// a text macro's "$i" and ifelse's branches pass them on; everything else
// looks at the characters.
bool passes_lists(const symbol* s, int i, int n) {
  if (s->value.kind == token_data_type::text) return true;
  if (s->value.kind != token_data_type::builtin_ref || !s->passes_branches) return false;
  // The branches of ifelse(a, b, then, c, d, then, ..., else).
  return i % 3 == 0 || (i % 3 == 1 && i >= 4 && (i == n || i == n - 1));
}

void substitute_body(arena* out, symbol* s, int argc, token_data** argv);

// The text of a token with lists, as reading it would have given it.
const char* flat_token_text(const token_data* td, size_t length, size_t* flat_length) {
  append_flattened(&state.scratch, td->text, length, td->lists);
  *flat_length = arena_object_size(&state.scratch);
  arena_grow1(&state.scratch, '\0');
  return static_cast<const char*>(arena_finish(&state.scratch));
}

// Appends a quoted string that holds lists to an argument being collected.
void append_token_lists(arena* target, const token_data* td, size_t length) {
  const size_t start = arena_object_size(target);
  arena_grow(target, td->text, length);
  take_string_lists(target, td->lists, start);
}

// strlen, known already for the text of the token read last.
inline size_t token_text_length(const char* text) {
  return text == last_token_text ? last_token_length : strlen(text);
}

}  // namespace

// ===========================================================================
// The expansion loop

void expand_pending_input() {
  arena_init(&state.argument_text_arena);
  arena_init(&state.argument_vector_arena);
  arena_init(&state.scratch);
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
  arena_destroy(&state.scratch);
  release_private_arenas();
}

void expand_token(arena* target, token_type type, token_data* td, int line) {
  switch (type) {
    case token_type::end_of_input:
    case token_type::builtin_token:
      return;
    case token_type::quoted_text:
      if (td->lists) {
        size_t length = token_text_length(td->text);
        if (target) {
          append_token_lists(target, td, length);
        } else {
          size_t n;
          const char* flat = flat_token_text(td, length, &n);
          ship_text(nullptr, flat, n, line);
          arena_release(&state.scratch, const_cast<char*>(flat));
        }
        return;
      }
      [[fallthrough]];
    case token_type::open_paren:
    case token_type::comma:
    case token_type::close_paren:
    case token_type::other_char:
      ship_text(target, td->text, token_text_length(td->text), line);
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
        ship_text(target, td->source_text, token_text_length(td->source_text), line);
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

  if (traced && (debug_flags & debug_bits::call)) trace_collect_start(s->name(), id, nesting_depth);
  list_ref tail = {nullptr, 0, 0, 0};
  const bool plain_args = gather_arguments(s, vectors, texts, &tail);
  const int entries =
      static_cast<int>((arena_object_size(vectors) - vector_start) / sizeof(token_data*));
  token_data** argv = reinterpret_cast<token_data**>(arena_base(vectors) + vector_start);
  const int argc = entries + (tail.list ? tail.list->count - tail.first + 1 : 0);
  if (arg_lists_alive)
    for (int i = 1; i < entries; ++i)
      if (argv[i]->kind == token_data_type::text && argv[i]->lists &&
          (traced || !passes_lists(s, i, argc - 1)))
        flatten_argument(texts, argv[i]);
  // No other call runs while this one collects its arguments (handlers do
  // not expand), so no window is open here.
  if (tail.list) {
    // The window: this call's entries just before the list's tail; the
    // slots' own values wait after the entries.
    token_data** window = tail.list->slots + (tail.first - entries);
    arena_grow(vectors, window, sizeof(token_data*) * static_cast<size_t>(entries));
    argv = reinterpret_cast<token_data**>(arena_base(vectors) + vector_start);
    memcpy(window, argv, sizeof(token_data*) * static_cast<size_t>(entries));
    argv = window;
    state.window = {tail.list, tail.list->slots + tail.first,
                    tail.list->slots + tail.list->count + 1};
  }

  const location after_call = current_location;
  current_location = at_name;
  if (traced) trace_pre(s->name(), id, nesting_depth, argc, argv);
  // A builtin that always expands to nothing needs no push (its handler's
  // arena parameter is unnamed; the finished blocks a push would pop first,
  // the next read pops as well).  At the top level, an expansion that would
  // read back as plain text is written out rather than pushed.
  if (s->expands_empty && !traced && fast_paths_enabled) {
    call_macro(s, argc, argv, nullptr);
  } else if (!plain_args || nesting_depth != 1 || traced || !ship_expansion_whole(s, argc, argv)) {
    arena* expansion = push_string_begin();
    call_macro(s, argc, argv, expansion);
    if (traced && pending_push_arena() && (debug_flags & debug_bits::expansion)) {
      // The trace shows the text the lists stand for.
      flatten_pending_push(&state.scratch);
      arena_grow1(&state.scratch, '\0');
      const char* flat = static_cast<const char*>(arena_finish(&state.scratch));
      trace_done(s->name(), id, nesting_depth, argc, argv, push_string_end() ? flat : nullptr);
      arena_release(&state.scratch, const_cast<char*>(flat));
    } else {
      const char* expanded = push_string_end();
      if (traced) trace_done(s->name(), id, nesting_depth, argc, argv, expanded);
    }
  }
  current_location = after_call;
  state.window.list = nullptr;

  nesting_depth--;
  s->active_calls--;
  // Entry 0 is this call's first record in its text arena: releasing back
  // to it drops every text and record the call added.
  token_data* first = argv[0];
  if (arg_lists_alive)
    for (int i = 1; i < entries; ++i)
      if (argv[i]->kind == token_data_type::text) release_segments(argv[i]->lists);
  if (tail.list) {
    token_data** saved =
        reinterpret_cast<token_data**>(arena_base(vectors) + vector_start) + entries;
    memcpy(argv, saved, sizeof(token_data*) * static_cast<size_t>(entries));
    release_list(tail.list);
  }
  if (s->pending_removal) release_symbol(s);
  arena_release(texts, first);
  if (use_private) state.private_in_use--;
  arena_shrink(vectors, static_cast<size_t>(tail.list ? 2 * entries : argc) * sizeof(token_data*));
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
  emit_argument(out, argv[n]);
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

// ===========================================================================
// Writing arguments back

void emit_argument_lists(arena* out, const token_data* td) {
  size_t length = strlen(td->text);
  if (out != pending_push_arena()) {
    append_flattened(out, td->text, length, td->lists);
    return;
  }
  size_t at = 0;
  for (const list_segment* seg = td->lists; seg->ref.list && seg->offset <= length; ++seg) {
    arena_grow(out, td->text + at, seg->offset - at);
    at = seg->offset;
    push_list_segment(seg->ref);
  }
  arena_grow(out, td->text + at, length - at);
}

namespace {

void append_delimiter(arena* out, const delimiter& d) {
  if (d.text) arena_grow(out, d.text, d.length);
}

void append_plain(arena* out, const token_data* td) {
  if (td->kind != token_data_type::text) return;
  if (td->lists)
    append_flattened(out, td->text, strlen(td->text), td->lists);
  else
    arena_grow_str(out, td->text);
}

}  // namespace

void emit_joined_args(arena* out, int argc, token_data** argv, const char* sep, bool quoted) {
  // Where the arguments from t on can go into the expansion as a list.
  int t = argc;
  list_ref ref = {nullptr, 0, 0, 0};
  unsigned char b, e;
  // The reference build writes every list as text.
  if (fast_paths_enabled && quoted && argc > 1 &&
      (state.window.list || argc - 1 >= list_min_args) && strcmp(sep, ",") == 0 &&
      out == pending_push_arena() && simple_quotes(&b, &e)) {
    auto& w = state.window;
    if (w.list && argv + argc == w.end && argv >= w.list->slots) {
      // The running call's window: its list's elements stay that list.
      token_data** from = argv + 1 > w.tail ? argv + 1 : w.tail;
      t = static_cast<int>(from - argv);
      ref = {w.list, static_cast<int>(from - w.list->slots), b, e};
    } else if (argc - 1 >= list_min_args) {
      ref = {make_arg_list(argc - 1, argv + 1), 1, b, e};
      t = 1;
    }
  }
  for (int i = 1; i < t; i++) {
    if (i > 1) arena_grow_str(out, sep);
    if (quoted) append_delimiter(out, begin_quote);
    append_plain(out, argv[i]);
    if (quoted) append_delimiter(out, end_quote);
  }
  if (t < argc) {
    if (t > 1) arena_grow_str(out, sep);
    push_list_segment(ref);
  }
}
