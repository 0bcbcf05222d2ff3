// Argument lists passed on by reference.
//
// The text route: "$@" (and shift, which is "$@" without the first
// argument) writes each argument between the quotes in force, joined by
// commas; the expansion is read again, and a call that takes it collects
// the quoted strings one by one as its arguments.  A list walked by
// recursion, walk(shift($@)), re-reads what is left of it at every level.
//
// The reference route must give the same bytes everywhere, so it is taken
// only where reading the text would give back exactly the elements:
//
// 1. A reference is written instead of the text only into an expansion
//    being pushed, only when both quotes are single bytes, distinct and not
//    a comma, and it records those two bytes.  Its text is
//    B e1 E "," B e2 E "," ... with the recorded bytes, exactly what the
//    text route writes.
// 2. Anything that reads a list block as characters (next_char, peek_input,
//    the plain-text scanners, dnl) turns it into a string block holding
//    that text first; from then on it is plain text.
// 3. The tokenizer, inside a quoted string, takes a list block whole into
//    the token when the quotes in force are the recorded ones and every
//    element nests in them (each E closes a B of the element itself, and
//    the element ends at the depth it began): the text would then only be
//    appended, at the same depth, and never end the string.  The token
//    carries the reference at its offset; so does an argument that the
//    token goes into, and an expansion that such an argument goes into.
// 4. The argument collector, where an argument begins at depth 0 with
//    nothing collected, takes a list block whole as the rest of the call's
//    arguments when it reads back (3), a ")" follows it, the default word
//    syntax is in force, B is no word character, and no comment may start
//    at B or at ",": the tokens would then be the quoted elements, the
//    commas between them and the ")".  The call's argv is then a window on
//    the list's slots (see expand.cc), so no level copies the list.
// 5. Wherever a text with references is looked at (a builtin's argument
//    other than ifelse's branches, a trace line, a definition, output), it
//    is flattened first: the same bytes as the text route.
//
// Ownership: every list block, token, argument, pending expansion and call
// that refers to a list holds it; the last release frees it.  Element
// texts never change, so a reference stays valid whatever happens to the
// call that made the list.
#include <cstdlib>
#include <cstring>

#include "input/input.h"
#include "support/copy_bytes.h"
#include "support/diagnostics.h"

int arg_lists_alive = 0;

arg_list* make_arg_list(int count, token_data* const* args) {
  ++arg_lists_alive;
  // The elements' texts as the text route writes them: a builtin reference
  // as nothing between the quotes (which reads back as the empty text), an
  // argument that holds lists with the text they stand for.
  arena flat;
  arena_init(&flat);
  for (int i = 0; i < count; ++i) {
    const token_data* a = args[i];
    if (a->kind == token_data_type::text) {
      if (a->lists)
        append_flattened(&flat, a->text, strlen(a->text), a->lists);
      else
        arena_grow_str(&flat, a->text);
    }
    arena_grow1(&flat, '\0');
  }
  const size_t bytes = arena_object_size(&flat);
  auto* list = static_cast<arg_list*>(alloc_or_die(sizeof(arg_list)));
  *list = arg_list{};
  list->count = count;
  list->records =
      static_cast<token_data*>(alloc_or_die(sizeof(token_data) * static_cast<size_t>(count + 1)));
  list->slots =
      static_cast<token_data**>(alloc_or_die(sizeof(token_data*) * static_cast<size_t>(count + 1)));
  list->text = static_cast<char*>(alloc_or_die(bytes + 1));
  char* p = list->text;
  *p = '\0';
  copy_bytes(p + 1, arena_base(&flat), bytes);
  arena_destroy(&flat);
  list->records[0] = token_data{};
  list->records[0].kind = token_data_type::text;
  list->records[0].text = list->records[0].source_text = p++;
  for (int i = 1; i <= count; ++i) {
    token_data* r = &list->records[i];
    *r = token_data{};
    r->kind = token_data_type::text;
    r->text = r->source_text = p;
    p += strlen(p) + 1;
  }
  for (int i = 0; i <= count; ++i) list->slots[i] = &list->records[i];
  return list;
}

void hold_list(arg_list* list) {
  ++list->holders;
}

void release_list(arg_list* list) {
  if (--list->holders > 0) return;
  --arg_lists_alive;
  free(list->records);
  free(list->slots);
  free(list->text);
  free(list);
}

void release_segments(const list_segment* segments) {
  for (; segments && segments->ref.list; ++segments) release_list(segments->ref.list);
}

void append_list_text(arena* out, const list_ref& ref) {
  for (int i = ref.first; i <= ref.list->count; ++i) {
    if (i > ref.first) arena_grow1(out, ',');
    arena_grow1(out, static_cast<char>(ref.begin));
    arena_grow_str(out, ref.list->records[i].text);
    arena_grow1(out, static_cast<char>(ref.end));
  }
}

void append_flattened(arena* out, const char* text, size_t length, const list_segment* segments) {
  size_t at = 0;
  for (; segments && segments->ref.list && segments->offset <= length; ++segments) {
    arena_grow(out, text + at, segments->offset - at);
    at = segments->offset;
    append_list_text(out, segments->ref);
  }
  arena_grow(out, text + at, length - at);
}

bool simple_quotes(unsigned char* begin, unsigned char* end) {
  if (begin_quote.length != 1 || end_quote.length != 1) return false;
  *begin = static_cast<unsigned char>(begin_quote.text[0]);
  *end = static_cast<unsigned char>(end_quote.text[0]);
  return *begin != *end && *begin != ',' && *end != ',';
}

namespace {

// Whether an element's text, read after its opening quote, closes exactly
// at its closing quote: the end quote is tested first, as the tokenizer does.
bool nests(const char* text, unsigned char begin, unsigned char end) {
  int depth = 1;
  for (auto* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == end) {
      if (--depth == 0) return false;
    } else if (*p == begin) {
      ++depth;
    }
  }
  return depth == 1;
}

}  // namespace

bool list_reads_back(const list_ref& ref) {
  unsigned char b, e;
  if (!simple_quotes(&b, &e) || b != ref.begin || e != ref.end) return false;
  arg_list* list = ref.list;
  // Checked once per list and pair of quotes, so a walk pays for it once.
  if (list->checked_begin != b || list->checked_end != e) {
    list->last_unnested = 0;
    for (int i = 1; i <= list->count; ++i)
      if (!nests(list->records[i].text, b, e)) list->last_unnested = i;
    list->checked_begin = b;
    list->checked_end = e;
  }
  return list->last_unnested < ref.first;
}
