// The input stack: files, pushed-back text and builtin references.
//
// Invariants:
// - Blocks and the texts of string blocks live in input_arena in push order,
//   so popping a block releases it together with everything allocated after
//   it (at most the pending string block).  Wrap-up blocks live apart in
//   wrapup_arena until a wrap-up pass makes that arena the input arena.
// - File names are copied into file_name_arena, which is never trimmed
//   before the end of the run: every location handed out stays valid.
// - The fast cursor: while the top block is a string block and the location
//   is fresh, input_fast_cursor *is* that block's cursor (the block's own
//   field is stale until sync_fast_cursor writes it back).  Otherwise it
//   points at a static NUL byte so that next_char and peek_input take the
//   slow path.  Only next_char_slow attaches the fast cursor; everything that
//   changes the top or marks the location stale detaches it first.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "debug/debug_stream.h"
#include "input/input_internal.h"
#include "output/output.h"
#include "support/byte_count.h"
#include "support/copy_bytes.h"
#include "support/diagnostics.h"
#include "support/limits.h"
#include "support/settings.h"
#include "support/standard_input.h"
#include "support/stdio_buffer.h"

int list_blocks_in_stack = 0;

namespace {

const unsigned char no_fast_input = 0;

enum class block_kind : unsigned char {
  string_block = 0,
  file_block = 1,
  builtin_block = 2,
  list_block = 3,  // an argument list by reference (arg_lists.cc)
};

struct input_block {
  input_block* below;
  block_kind kind;
  bool at_end;                 // file: end of file seen while peeking
  bool close_at_end;           // file: the stream is ours to close
  bool saved_pending_newline;  // file: pending_newline when pushed
  int line;                    // file: line counter; else the line to report
  const char* file;
  const unsigned char* cursor;  // string: next unread byte
  const unsigned char* limit;   // string: the NUL that ends the text
  FILE* stream;                 // file
  char* stream_buffer;          // file: our buffer for the stream, or null
  location reverted_to;         // file: block to name when popped, if file set
  builtin_handler builtin;      // builtin
  list_ref list;                // list: what it stands for (list null once taken)
  char* owned_text;             // string: a list block's text, ours to free
};

struct input_state {
  input_block* top = nullptr;
  input_block* wrapup_blocks = nullptr;
  input_block* pending_string_block = nullptr;
  // The finished string block that the pending block would sit on, had it
  // not been popped early; file is null when nothing was popped.
  location popped_below = {nullptr, 0};
  arena input_arena;
  arena wrapup_arena;
  arena file_name_arena;
  bool pending_newline = false;  // last byte read from a file was a newline
  bool location_stale = false;   // current_location not yet taken from the top
  bool fast_attached = false;    // input_fast_cursor stands for top->cursor
  // Lists in the pending string push, in order; each offset is that of a
  // NUL byte appended in its place, which ends the text piece before it.
  std::vector<list_segment> pending_lists;
  std::vector<input_block> pieces;  // scratch of push_pieces
  char* token_bottom = nullptr;     // one-byte object at token_arena's base
  char* token_start = nullptr;      // where every token's text begins
};

input_state in;

}  // namespace

const unsigned char* input_fast_cursor = &no_fast_input;

arena token_arena;
builtin_handler last_builtin_read = nullptr;

// ===========================================================================
// Fast cursor and location bookkeeping

// Writes the fast cursor back so that the block itself is up to date.
static inline void sync_fast_cursor() {
  if (in.fast_attached) in.top->cursor = input_fast_cursor;
}

static inline void detach_fast_cursor() {
  sync_fast_cursor();
  in.fast_attached = false;
  input_fast_cursor = &no_fast_input;
}

// Any change of the top: the next read refreshes the location.
static inline void mark_location_stale() {
  detach_fast_cursor();
  in.location_stale = true;
}

static input_block* new_block(arena* a, block_kind kind) {
  auto* b = static_cast<input_block*>(arena_alloc(a, sizeof(input_block)));
  *b = input_block{};
  b->kind = kind;
  b->file = current_location.file;
  b->line = current_location.line;
  return b;
}

static bool input_debug_wanted() {
  return (debug_flags & debug_bits::input) && debug_stream != nullptr;
}

// An include inside a macro call abandons the call's own expansion.
static void drop_pending_lists() {
  for (const list_segment& s : in.pending_lists) release_list(s.ref.list);
  in.pending_lists.clear();
}

static void discard_pending_string() {
  if (!in.pending_string_block) return;
  arena_release(&in.input_arena, in.pending_string_block);
  in.pending_string_block = nullptr;
  in.popped_below = {nullptr, 0};
  drop_pending_lists();
}

// A list block becomes the string block of its text: something reads its
// characters.
static void materialize_list(input_block* b) {
  arena scratch;
  arena_init(&scratch);
  append_list_text(&scratch, b->list);
  size_t n = arena_object_size(&scratch);
  char* text = static_cast<char*>(alloc_or_die(n + 1));
  copy_bytes(text, arena_base(&scratch), n);
  text[n] = '\0';
  arena_destroy(&scratch);
  release_list(b->list.list);
  b->list.list = nullptr;
  --list_blocks_in_stack;
  b->kind = block_kind::string_block;
  b->owned_text = text;
  b->cursor = reinterpret_cast<const unsigned char*>(text);
  b->limit = b->cursor + n;
}

// ===========================================================================
// Start-up, token arena

void reset_token_arena() {
  // The bottom byte sits at the base of the first chunk, so no token ever
  // starts there: that chunk (and with it the mark) survives any token that
  // outgrows it, and releasing to token_start is one step.
  if (!in.token_bottom) {
    in.token_bottom = static_cast<char*>(arena_alloc(&token_arena, 1));
    in.token_start = arena_base(&token_arena);
    return;
  }
  arena_release(&token_arena, in.token_start);
}

void release_token_arena() {
  arena_release(&token_arena, nullptr);
  in.token_bottom = in.token_start = nullptr;
}

void init_input_stack() {
  current_location = {"", 0};
  // Start-up runs once in the program; tests run it again for a clean slate.
  detach_fast_cursor();
  arena_destroy(&in.input_arena);
  arena_destroy(&in.wrapup_arena);
  arena_destroy(&in.file_name_arena);
  arena_destroy(&token_arena);
  in = input_state{};
  list_blocks_in_stack = 0;
  arena_init(&in.input_arena);
  arena_init(&in.wrapup_arena);
  arena_init(&in.file_name_arena);
  arena_init(&token_arena);
  reset_token_arena();
  init_delimiters();
  set_word_syntax(word_regexp.c_str());
}

// ===========================================================================
// Pushing

// A regular file of our own that has not been read yet gets a large buffer:
// fewer reads, and longer spans for the expander's plain-text path.
static char* give_large_buffer(FILE* stream) {
  struct stat st;
  if (stdio_has_buffer(stream) || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
    return nullptr;
  char* buffer = static_cast<char*>(alloc_page_aligned_or_die(input_file_buffer_size));
  if (setvbuf(stream, buffer, _IOFBF, input_file_buffer_size) != 0) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

void push_input_file(FILE* stream, const char* title, bool close_at_end) {
  location below = in.pending_string_block ? in.popped_below : location{nullptr, 0};
  discard_pending_string();
  if (input_debug_wanted()) {
    debug_line_prefix();
    print_or_die(debug_stream, "input read from %s\n", title);
  }
  input_block* b = new_block(&in.input_arena, block_kind::file_block);
  b->file = arena_copy_text(&in.file_name_arena, title, strlen(title));
  b->line = 1;
  b->stream = stream;
  b->close_at_end = close_at_end;
  if (close_at_end) b->stream_buffer = give_large_buffer(stream);
  b->saved_pending_newline = in.pending_newline;
  b->reverted_to = below;
  mark_location_stale();
  output_line = -1;
  b->below = in.top;
  in.top = b;
}

void push_builtin_token(builtin_handler builtin) {
  discard_pending_string();
  input_block* b = new_block(&in.input_arena, block_kind::builtin_block);
  b->builtin = builtin;
  mark_location_stale();
  b->below = in.top;
  in.top = b;
}

// A string block read to its end is dead weight under a new push: it would
// only be popped once the new text is read.  Popping it now keeps tail
// recursion (a macro whose expansion ends in a call of itself) in constant
// memory.  File and builtin blocks keep their own pop order.  The one trace
// the popped block would still leave is its location in the report of a
// file pushed on top of it (an include that ends an expansion), so the
// topmost one's location is kept for that.
static location pop_finished_strings() {
  sync_fast_cursor();
  location first = {nullptr, 0};
  while (in.top && in.top->kind == block_kind::string_block && *in.top->cursor == '\0') {
    if (!first.file) first = {in.top->file, in.top->line};
    pop_input();
  }
  return first;
}

arena* push_string_begin() {
  if (in.pending_string_block) internal_error("INTERNAL ERROR: recursive push_string!");
  location popped = pop_finished_strings();
  in.pending_string_block = new_block(&in.input_arena, block_kind::string_block);
  in.popped_below = popped;
  return &in.input_arena;
}

// The pending text holds lists: it is pushed as pieces, text and list
// blocks, read in order.  Blocks are allocated bottom first (the pending
// block is the bottom piece), so each pop releases only what lies above.
static const char* push_pieces(input_block* b) {
  size_t length = arena_object_size(&in.input_arena);
  arena_grow1(&in.input_arena, '\0');
  auto* text = static_cast<char*>(arena_finish(&in.input_arena));
  // The first NUL that holds no list's place ends the text, as a NUL ends
  // any text: what follows it is dropped, lists included.
  input_block proto = *b;
  auto add_text = [&](size_t from, size_t to) {
    input_block t = proto;
    t.kind = block_kind::string_block;
    t.cursor = reinterpret_cast<const unsigned char*>(text + from);
    t.limit = reinterpret_cast<const unsigned char*>(text + to);
    return t;
  };
  std::vector<input_block>& order = in.pieces;
  order.clear();
  size_t at = 0;
  bool cut = false;
  for (const list_segment& seg : in.pending_lists) {
    if (cut) {
      release_list(seg.ref.list);
      continue;
    }
    const void* nul = memchr(text + at, '\0', seg.offset - at);
    if (nul) {
      order.push_back(add_text(at, static_cast<size_t>(static_cast<const char*>(nul) - text)));
      cut = true;
      release_list(seg.ref.list);
      continue;
    }
    if (seg.offset > at) order.push_back(add_text(at, seg.offset));
    input_block l = proto;
    l.kind = block_kind::list_block;
    l.list = seg.ref;
    ++list_blocks_in_stack;
    order.push_back(l);
    at = seg.offset + 1;
  }
  in.pending_lists.clear();
  if (!cut && at < length) {
    const void* nul = memchr(text + at, '\0', length - at);
    size_t to = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
    if (to > at) order.push_back(add_text(at, to));
  }
  if (order.empty()) {
    arena_release(&in.input_arena, b);
    return text;
  }
  // Bottom first: the last piece takes the pending block's place.
  input_block* below = in.top;
  for (size_t i = order.size(); i-- > 0;) {
    input_block* block =
        i + 1 == order.size()
            ? b
            : static_cast<input_block*>(arena_alloc(&in.input_arena, sizeof(input_block)));
    *block = order[i];
    block->below = below;
    below = block;
  }
  mark_location_stale();
  in.top = below;
  return text;
}

void push_list_segment(const list_ref& ref) {
  hold_list(ref.list);
  in.pending_lists.push_back({arena_object_size(&in.input_arena), ref});
  arena_grow1(&in.input_arena, '\0');
}

arena* pending_push_arena() {
  return in.pending_string_block ? &in.input_arena : nullptr;
}

void flatten_pending_push(arena* out) {
  const char* text = arena_base(&in.input_arena);
  size_t length = arena_object_size(&in.input_arena);
  size_t at = 0;
  for (const list_segment& seg : in.pending_lists) {
    const void* nul = memchr(text + at, '\0', seg.offset - at);
    if (nul) {
      arena_grow(out, text + at, static_cast<size_t>(static_cast<const char*>(nul) - (text + at)));
      return;
    }
    arena_grow(out, text + at, seg.offset - at);
    append_list_text(out, seg.ref);
    at = seg.offset + 1;
  }
  if (at < length) {
    const void* nul = memchr(text + at, '\0', length - at);
    size_t to = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : length;
    arena_grow(out, text + at, to - at);
  }
}

const char* push_string_end() {
  input_block* b = in.pending_string_block;
  if (!b) {
    // A pop during the push (dnl reading past its block) took the pending
    // block away; whatever the caller appended since is dropped too.
    arena_shrink(&in.input_arena, arena_object_size(&in.input_arena));
    drop_pending_lists();
    return nullptr;
  }
  in.pending_string_block = nullptr;
  in.popped_below = {nullptr, 0};
  if (!in.pending_lists.empty()) return push_pieces(b);
  if (arena_object_size(&in.input_arena) == 0) {
    arena_release(&in.input_arena, b);
    return nullptr;
  }
  size_t length = arena_object_size(&in.input_arena);
  arena_grow1(&in.input_arena, '\0');
  auto* text = static_cast<const char*>(arena_finish(&in.input_arena));
  b->cursor = reinterpret_cast<const unsigned char*>(text);
  // Reading stops at the first NUL; knowing where it is spares the fast path
  // a strlen of the rest each time it takes the block up again.
  const void* nul = memchr(text, '\0', length);
  b->limit = nul ? static_cast<const unsigned char*>(nul) : b->cursor + length;
  mark_location_stale();
  b->below = in.top;
  in.top = b;
  return text;
}

void add_wrapup_text(const char* text) {
  input_block* b = new_block(&in.wrapup_arena, block_kind::string_block);
  size_t length = strlen(text);
  const char* copy = arena_copy_text(&in.wrapup_arena, text, length);
  b->cursor = reinterpret_cast<const unsigned char*>(copy);
  b->limit = b->cursor + length;
  b->below = in.wrapup_blocks;
  in.wrapup_blocks = b;
}

// ===========================================================================
// Popping

// Reports of a file's end carry its own location: current_location has not
// moved on yet.
static void finish_file_block(input_block* b) {
  if (input_debug_wanted()) {
    debug_line_prefix();
    if (b->reverted_to.file)
      print_or_die(debug_stream, "input reverted to %s, line %d\n", b->reverted_to.file,
                   b->reverted_to.line);
    else if (b->below)
      print_or_die(debug_stream, "input reverted to %s, line %d\n", b->below->file, b->below->line);
    else
      print_or_die(debug_stream, "input exhausted\n");
  }
  if (ferror(b->stream)) {
    report_error(warning_severity, 0, "read error");
    if (b->close_at_end) fclose(b->stream);
    exit_status = 1;
  } else if (b->close_at_end && fclose(b->stream) == EOF) {
    report_error(warning_severity, errno, "error reading file");
    exit_status = 1;
  }
  // Only a stream we closed had our buffer.
  free(b->stream_buffer);
  in.pending_newline = b->saved_pending_newline;
  output_line = -1;
}

void pop_input() {
  detach_fast_cursor();
  input_block* b = in.top;
  if (!b) internal_error("INTERNAL ERROR: input stack botch in pop_input ()");
  switch (b->kind) {
    case block_kind::file_block:
      finish_file_block(b);
      break;
    case block_kind::string_block:
      if (b->owned_text) free(b->owned_text);
      break;
    case block_kind::list_block:
      if (b->list.list) release_list(b->list.list);
      --list_blocks_in_stack;
      break;
    case block_kind::builtin_block:
      break;
    default:
      internal_error("INTERNAL ERROR: input stack botch in pop_input ()");
  }
  in.top = b->below;
  arena_release(&in.input_arena, b);
  in.pending_string_block = nullptr;
  in.popped_below = {nullptr, 0};
  mark_location_stale();
}

bool begin_wrapup_pass() {
  detach_fast_cursor();
  in.pending_string_block = nullptr;
  in.popped_below = {nullptr, 0};
  drop_pending_lists();
  // Normally nothing is left; what is, lets go of its lists and texts.
  for (input_block* b = in.top; b; b = b->below) {
    if (b->kind == block_kind::list_block && b->list.list) release_list(b->list.list);
    if (b->kind == block_kind::string_block) free(b->owned_text);
  }
  list_blocks_in_stack = 0;
  in.top = nullptr;
  arena_release(&in.input_arena, nullptr);
  if (!in.wrapup_blocks) {
    // The end of the run: nothing may point into these arenas any more.
    current_location = {"", 0};
    release_token_arena();
    arena_release(&in.file_name_arena, nullptr);
    arena_release(&in.wrapup_arena, nullptr);
    return false;
  }
  arena_destroy(&in.input_arena);
  in.input_arena = in.wrapup_arena;
  arena_init(&in.wrapup_arena);
  in.top = in.wrapup_blocks;
  in.wrapup_blocks = nullptr;
  in.location_stale = true;
  return true;
}

// ===========================================================================
// Reading

void init_macro_token(token_data* td) {
  if (!in.top || in.top->kind != block_kind::builtin_block)
    internal_error("INTERNAL ERROR: bad call to init_macro_token ()");
  td->kind = token_data_type::builtin_ref;
  td->builtin = in.top->builtin;
  td->text = nullptr;
  td->source_text = nullptr;
}

// The first byte of the blocks from b down, as peek_input gives it.
static int peek_from(input_block* top) {
  for (input_block* b = top; b; b = b->below) {
    if (b->kind == block_kind::list_block) materialize_list(b);
    switch (b->kind) {
      case block_kind::string_block:
        if (*b->cursor) return *b->cursor;
        break;
      case block_kind::file_block:
        if (!b->at_end) {
          int c = getc_unlocked(b->stream);
          if (c != EOF) {
            ungetc(c, b->stream);
            return c;
          }
          // A terminal is asked for its end of file only once.
          b->at_end = true;
        }
        break;
      case block_kind::builtin_block:
        return input_builtin;
      default:
        internal_error("INTERNAL ERROR: input stack botch in peek_input ()");
    }
  }
  return input_end;
}

int peek_input_slow() {
  sync_fast_cursor();
  // The usual case, a file on top with bytes in its stream buffer: the byte
  // getc would give and ungetc put back.
  if (in.top && in.top->kind == block_kind::file_block && !in.top->at_end) {
    const unsigned char *begin, *end;
    stdio_read_span(in.top->stream, &begin, &end);
    if (begin < end) return *begin;
  }
  return peek_from(in.top);
}

int peek_below_top() {
  return peek_from(in.top ? in.top->below : nullptr);
}

int next_char_slow() {
  detach_fast_cursor();
  for (;;) {
    input_block* b = in.top;
    if (!b) {
      current_location = {"", 0};
      return input_end;
    }
    if (in.location_stale) {
      current_location = {b->file, b->line};
      in.location_stale = false;
    }
    if (b->kind == block_kind::list_block) materialize_list(b);
    switch (b->kind) {
      case block_kind::string_block: {
        unsigned char c = *b->cursor;
        if (c && !fast_paths_enabled) {
          ++b->cursor;
          return c;
        }
        if (c) {
          input_fast_cursor = b->cursor + 1;
          in.fast_attached = true;
          return c;
        }
        break;
      }
      case block_kind::file_block: {
        // A newline belongs to the line it ends: the count rises only when
        // the next byte is read.
        if (in.pending_newline) {
          in.pending_newline = false;
          current_location.line = ++b->line;
        }
        int c = b->at_end ? EOF : getc_unlocked(b->stream);
        if (c != EOF) {
          if (c == '\n') in.pending_newline = true;
          return c;
        }
        break;
      }
      case block_kind::builtin_block:
        last_builtin_read = b->builtin;
        pop_input();
        return input_builtin;
      default:
        internal_error("INTERNAL ERROR: input stack botch in next_char ()");
    }
    pop_input();
  }
}

// The newlines among the first n - 1 of n <= 16 bytes at p, in one load
// where [p, readable) holds 16 bytes; -1 otherwise.  A word or an argument
// between calls is that short, and a call to search costs more than it.
static inline int short_run_newlines(const unsigned char* p, size_t n,
                                     const unsigned char* readable) {
#if defined(__SSE2__)
  if (n <= 16 && readable - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    int count = 0;
    for (hits &= (1u << (n - 1)) - 1; hits; hits &= hits - 1) ++count;
    return count;
  }
#else
  (void)p, (void)n, (void)readable;
#endif
  return -1;
}

// The bytes p[0..n) were read from block b by next_char: a newline belongs
// to the line it ends, so each newline but a last one starts a line that was
// read here, and a pending newline from before starts the first.  The bytes
// up to readable may be loaded.
__attribute__((always_inline)) static inline void count_lines_read(input_block* b,
                                                                   const unsigned char* p, size_t n,
                                                                   const unsigned char* readable) {
  if (n == 0) return;
  const unsigned char* last = p + n - 1;
  int starts = in.pending_newline ? 1 : 0;
  if (const int k = short_run_newlines(p, n, readable); k >= 0) {
    starts += k;
  } else if (n > 256) {
    // Whole buffers of plain text: counted 16 bytes a step.
    starts += static_cast<int>(count_byte(p, n - 1, '\n'));
  } else {
    // The short spans between calls: a line or less, one search.
    for (const unsigned char* q = p; q < last; ++q) {
      q = static_cast<const unsigned char*>(memchr(q, '\n', static_cast<size_t>(last - q)));
      if (!q) break;
      ++starts;
    }
  }
  in.pending_newline = *last == '\n';
  if (starts) current_location.line = b->line += starts;
}

static bool top_is_plain_file() {
  if (!stdio_spans_available) return false;
  input_block* b = in.top;
  return b && b->kind == block_kind::file_block && !b->at_end && !in.location_stale &&
         !in.pending_string_block;
}

bool file_buffer_span(const unsigned char** begin, const unsigned char** end, bool refresh) {
  if (refresh && in.location_stale) {
    input_block* b = in.top;
    if (b && b->kind == block_kind::file_block && !in.pending_string_block) {
      current_location = {b->file, b->line};
      in.location_stale = false;
    }
  }
  if (!top_is_plain_file()) return false;
  stdio_read_span(in.top->stream, begin, end);
  return true;
}

void consume_file_span(const unsigned char* upto) {
  input_block* b = in.top;
  const unsigned char *from, *end;
  stdio_read_span(b->stream, &from, &end);
  count_lines_read(b, from, static_cast<size_t>(upto - from), end);
  stdio_read_consume(b->stream, upto);
}

bool refill_file_span() {
  input_block* b = in.top;
  // Piped standard input hands over its next block in place.
  if (standard_input_lend_block(b->stream)) return true;
  // The same look-ahead as peek_input: the byte goes back into the buffer.
  int c = getc_unlocked(b->stream);
  if (c == EOF) {
    b->at_end = true;
    return false;
  }
  ungetc(c, b->stream);
  return true;
}

bool string_span(const unsigned char** end) {
  input_block* b = in.top;
  if (!fast_paths_enabled) return false;
  if (!b || b->kind != block_kind::string_block || in.pending_string_block) return false;
  if (!in.fast_attached) {
    if (in.location_stale) {
      current_location = {b->file, b->line};
      in.location_stale = false;
    }
    input_fast_cursor = b->cursor;
    in.fast_attached = true;
  }
  *end = b->limit;
  return *input_fast_cursor != '\0';
}

bool pop_exhausted_string() {
  input_block* b = in.top;
  if (!b || b->kind != block_kind::string_block || in.pending_string_block) return false;
  sync_fast_cursor();
  if (*b->cursor != '\0') return false;
  pop_input();
  return true;
}

// The next byte below block b, as peek_input would see it there.
static int peek_below(input_block* b) {
  input_block* saved = in.top;
  in.top = b->below;
  int c = peek_input_slow();
  in.top = saved;
  return c;
}

bool take_list_block_slow(list_ref* ref, int min_first, int follow) {
  if (in.pending_string_block) return false;
  pop_finished_strings();
  input_block* b = in.top;
  if (!b || b->kind != block_kind::list_block || b->list.first < min_first ||
      !list_reads_back(b->list))
    return false;
  if (follow >= 0 && peek_below(b) != follow) return false;
  *ref = b->list;
  b->list.list = nullptr;
  pop_input();
  return true;
}

#if defined(__x86_64__) && !defined(QZ_NO_FAST_PATHS)
// find_one_of 64 bytes a step, up to the last 64 bytes: a quoted argument
// of megabytes goes through here, and two loads a step keep up with the
// memory.  Returns where the narrow loop goes on, which is a hit when there
// is one.
__attribute__((target("avx2"))) static const unsigned char* find_one_of_avx2(
    const unsigned char* p, const unsigned char* end, const unsigned char* few) {
  const __m256i a = _mm256_set1_epi8(static_cast<char>(few[0]));
  const __m256i b = _mm256_set1_epi8(static_cast<char>(few[1]));
  const __m256i c = _mm256_set1_epi8(static_cast<char>(few[2]));
  for (; end - p >= 64; p += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i hit_lo =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lo, a), _mm256_cmpeq_epi8(lo, b)),
                        _mm256_cmpeq_epi8(lo, c));
    const __m256i hit_hi =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(hi, a), _mm256_cmpeq_epi8(hi, b)),
                        _mm256_cmpeq_epi8(hi, c));
    if (!_mm256_testz_si256(_mm256_or_si256(hit_lo, hit_hi), _mm256_or_si256(hit_lo, hit_hi))) {
      const uint64_t mask =
          static_cast<uint32_t>(_mm256_movemask_epi8(hit_lo)) |
          static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hit_hi))) << 32;
      return p + __builtin_ctzll(mask);
    }
  }
  return p;
}
#endif

// The first byte of p[0..end) that is one of the three bytes few, or end.
static const unsigned char* find_one_of(const unsigned char* p, const unsigned char* end,
                                        const unsigned char* few) {
#if defined(__x86_64__) && !defined(QZ_NO_FAST_PATHS)
  if (byte_count_detail::has_avx2()) p = find_one_of_avx2(p, end, few);
#endif
#if defined(__SSE2__) && !defined(QZ_NO_FAST_PATHS)
  const __m128i a = _mm_set1_epi8(static_cast<char>(few[0]));
  const __m128i b = _mm_set1_epi8(static_cast<char>(few[1]));
  const __m128i c = _mm_set1_epi8(static_cast<char>(few[2]));
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                                     _mm_cmpeq_epi8(v, c));
    if (const int mask = _mm_movemask_epi8(hit))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p != few[0] && *p != few[1] && *p != few[2]) ++p;
  return p;
}

void read_file_run(arena* out, const bool* stop, const unsigned char* few) {
  if (!top_is_plain_file()) return;
  input_block* b = in.top;
  // The same steps as next_char for each byte, with the look-ahead byte left
  // unread as peek_input would; the stream buffer is scanned in place.
  for (;;) {
    const unsigned char *p, *end;
    stdio_read_span(b->stream, &p, &end);
    const unsigned char* q = p;
    if (few)
      q = find_one_of(p, end, few);
    else
      while (q < end && !stop[*q]) ++q;
    if (q != p) {
      count_lines_read(b, p, static_cast<size_t>(q - p), end);
      arena_grow(out, p, static_cast<size_t>(q - p));
      stdio_read_consume(b->stream, q);
    }
    if (q < end || !refill_file_span()) return;
  }
}

void skip_to_newline() {
  location start = current_location;
  int c;
  do {
    c = next_char();
  } while (c != '\n' && c != input_end);
  if (c == input_end)
    report_error_at(warning_severity, 0, start.file, start.line,
                    "Warning: end of file treated as newline");
  if (current_location.file != start.file || current_location.line != start.line)
    mark_location_stale();
}

// ===========================================================================
// Delimiter matching

bool match_delimiter(const char* s, bool consume) {
  auto* p = reinterpret_cast<const unsigned char*>(s);
  if (peek_input() != p[0]) return false;
  if (p[1] == '\0') {
    if (consume) next_char();
    return true;
  }
  next_char();
  size_t n = 1;
  bool matched = false;
  while (p[n] != '\0') {
    if (peek_input() != p[n]) break;
    next_char();
    ++n;
    if (p[n] == '\0') {
      if (consume) return true;
      matched = true;
    }
  }
  // Give back what was read in vain (or only looked at).
  arena* a = push_string_begin();
  arena_grow(a, s, n);
  push_string_end();
  return matched;
}
