// Regular-expression services over the C library's pattern engine.
//
// Every pattern is compiled with syntax word 0, no translation table and
// anchors that also match at newlines; that engine then has exactly the
// program's syntax and leftmost-longest matching.  Added on top: a
// first-character table (fastmap), without which the engine runs its whole
// matcher at every start position, which makes patsubst over a large text
// crawl; the table only lets the engine skip positions where no match can
// begin, so results are the same (the unit tests check this against
// searches without it).  And a bound on what a pattern may cost to compile
// (below, "Stacked postfix operators").  The engine's allocations end the
// run when they fail (support/allocation_guard.h): its own recovery from a
// failed allocation is not to be trusted.

#include "support/regex_service.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/allocation_guard.h"
#include "support/diagnostics.h"
#include "support/literal_search.h"
#include "support/regex_groups.h"
#include "support/regex_pieces.h"

// ===========================================================================
// Compile-error texts

namespace {

// The program's texts, indexed by the engine's error code.  Some of the
// library's own texts differ (its unmatched-bracket text names more
// constructs), so a library text is first turned back into its code.
const char* const error_texts[] = {
    "Success",
    "No match",
    "Invalid regular expression",
    "Invalid collation character",
    "Invalid character class name",
    "Trailing backslash",
    "Invalid back reference",
    "Unmatched [ or [^",
    "Unmatched ( or \\(",
    "Unmatched \\{",
    "Invalid content of \\{\\}",
    "Invalid range end",
    "Memory exhausted",
    "Invalid preceding regular expression",
    "Premature end of regular expression",
    "Regular expression too big",
    "Unmatched ) or \\)",
};
static_assert(sizeof error_texts / sizeof error_texts[0] == REG_ERPAREN + 1,
              "one text per engine error code");
static_assert(REG_EBRACK == 7 && REG_ESPACE == 12, "engine error codes in table order");

const size_t fastmap_size = 256;

// The engine's error code for a message of the library, -1 for a text it
// does not know.  regerror gives the library's text for each code
// (translated the same way, if at all).
int library_error_code(const char* library_text) {
  static const regex_t no_pattern{};
  char buf[128];
  for (int code = 0; code <= REG_ERPAREN; ++code) {
    regerror(code, &no_pattern, buf, sizeof buf);
    if (strcmp(buf, library_text) == 0) return code;
  }
  return -1;
}

// What one search may allocate in all: some patterns make the engine loop
// on empty matches of a back-reference under nested repetition ("\(\)\1++"),
// allocating without end; those stop here, as exhausted memory, instead of
// taking the machine's memory with them.  Ordinary searches ask for far
// less: about 28 bytes per subject byte for groups that span the subject.
size_t search_budget(int subject_length) {
  return (size_t{1} << 30) + size_t{256} * static_cast<size_t>(subject_length);
}

// A pattern with back-references is matched by trying ways through the
// subject, and the engine allocates for every one it tries (a repeated group
// before a back-reference that finds nothing: "\(a\|b\)*\1x" over "abab..."
// allocates as the cube of the subject's length), so what it allocates
// measures its work: 128 MB took about a second for 600 bytes of subject
// and eight for 30 000 (the engine's work per byte allocated grows with the
// subject).  A search that keeps to a path through the subject asks for
// about 50 bytes per subject byte; one that exceeds this budget ends the run
// as too costly.
size_t back_reference_budget(int subject_length) {
  return (size_t{128} << 20) + size_t{1024} * static_cast<size_t>(subject_length);
}

// The pattern of the search under the back-reference budget.
const char* costly_pattern;

// While searches share one budget: what they have spent of it so far.
struct shared_budget_state {
  bool active = false;
  size_t spent = 0;
};
shared_budget_state shared_budget;

[[noreturn]] void report_too_costly() {
  report_error(1, 0, "regular expression `%s' too costly to match", costly_pattern);
  exit(1);  // not reached: status 1 ends the run
}

}  // namespace

// ===========================================================================
// Stacked postfix operators
//
// The engine builds "X+" as "X X*", copying X, so every "+" applied to
// something already repeated doubles the program: "a" followed by twenty
// "+" takes seconds and most of a gigabyte to compile.  Two measures bound
// that.  A run of operators after a plain item (a character, ".", a bracket,
// a class such as "\w") is compiled as the one operator it equals; the
// engine gives the very same results for both (the unit tests hold it to
// that on generated patterns).  It does not after a group, whose last
// repetition may then differ, nor in a pattern with back-references, so
// those runs stay; instead a pattern whose program would grow beyond a
// fixed multiple of its length is refused as too big.  Where an operator
// applies is found by the walk of support/regex_pieces.h.

using namespace pattern_walk;

namespace {

bool has_back_reference(const char* p, size_t n) {
  pattern_cursor c{p, n};
  while (c.i < n) {
    piece k = next_piece(&c);
    if (k == piece::back_reference) return true;
    if (repeats(k)) {
      char single;
      c.i += postfix_run(p, n, c.i, &single);
    }
  }
  return false;
}

// Saturating sum for the size estimate.
size_t add_size(size_t a, size_t b) {
  return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

// Nodes of the engine's program, near enough: one per piece and operator,
// the operand copied once more for every "+".
size_t estimated_program_size(const char* p, size_t n) {
  struct group_sizes {
    size_t total;  // the group's pieces so far
    size_t last;   // the piece an operator would repeat
  };
  std::vector<group_sizes> open;
  group_sizes g{0, 0};
  pattern_cursor c{p, n};
  while (c.i < n) {
    piece k = next_piece(&c);
    size_t piece_size = 1;
    if (k == piece::group_open) {
      open.push_back(g);
      g = {0, 0};
      continue;
    }
    if (k == piece::group_close && !open.empty()) {
      piece_size = add_size(g.total, 1);
      g = open.back();
      open.pop_back();
    }
    g.total = add_size(g.total, piece_size);
    g.last = piece_size;
    if (!repeats(k)) continue;
    for (; c.i < n && is_postfix_operator(p[c.i]); ++c.i) {
      size_t grown = p[c.i] == '+' ? add_size(add_size(g.last, g.last), 1) : add_size(g.last, 1);
      g.total = add_size(g.total, grown - g.last);
      g.last = grown;
    }
  }
  for (const group_sizes& outer : open) g.total = add_size(g.total, outer.total);
  return g.total;
}

// Patterns whose program would be larger are refused as too big: a few
// times the length covers every pattern that does not stack copies.
size_t program_size_limit(size_t length) {
  return add_size(add_size(length, length) * 4, 32768);
}

// What the engine's compile may cost beyond its program, in nodes visited
// and set entries merged while it finds what each node reaches without
// reading (support/regex_groups.h); the engine keeps some 16 bytes per set
// entry.  The constant admits about 1 400 alternatives in one group, or 2 000
// groups nested, at some 25 MB; the part per byte, the closures of patterns
// that are long rather than nested.
size_t compile_work_limit(size_t length) {
  return add_size(size_t{1} << 22, length * 16);
}

// The engine's parser recurses once per group opened, taking some 360 bytes
// of stack a level: groups nested deeper than any pattern needs (a million
// levels) overflow the stack.
constexpr size_t group_depth_limit = 1000;

bool nesting_within_limit(const char* p, size_t n) {
  size_t depth = 0;
  pattern_cursor c{p, n};
  while (c.i < n) {
    piece k = next_piece(&c);
    if (k == piece::group_open && ++depth > group_depth_limit) return false;
    if (k == piece::group_close && depth > 0) --depth;
  }
  return true;
}

}  // namespace

size_t collapse_postfix_runs(const char* p, size_t n, char* out) {
  size_t w = 0;
  auto put = [&](const char* s, size_t k) {
    if (out) memcpy(out + w, s, k);
    w += k;
  };
  if (has_back_reference(p, n)) {
    put(p, n);
    return w;
  }
  pattern_cursor c{p, n};
  while (c.i < n) {
    size_t start = c.i;
    piece k = next_piece(&c);
    put(p + start, c.i - start);
    if (!repeats(k)) continue;
    char single;
    size_t run = postfix_run(p, n, c.i, &single);
    if (run > 1 && k == piece::item)
      put(&single, 1);
    else
      put(p + c.i, run);
    c.i += run;
  }
  return w;
}

// ===========================================================================
// Engine operations

void prepare_pattern_buffer(pattern_buffer* buf, match_registers* regs) {
  memset(buf, 0, sizeof *buf);
  if (regs) {
    regs->num_regs = 0;
    regs->start = nullptr;
    regs->end = nullptr;
  }
}

const char* regex_compile(const char* pattern, size_t length, pattern_buffer* buf) {
  // The syntax word is process-wide in the library; set it every time so no
  // other user of the library can change what our patterns mean.
  re_syntax_options = 0;
  buf->translate = nullptr;
  buf->no_sub = 0;
  buf->newline_anchor = 1;
  // regfree frees the fastmap, so a buffer that was released and is
  // compiled again (the word syntax does this) needs a new one.
  if (!buf->fastmap) buf->fastmap = static_cast<char*>(alloc_or_die(fastmap_size));
  // The library copies every "+" operand, so a stacked run doubles the
  // program per "+"; an equivalent pattern with single operators is compiled
  // instead (the caller keeps showing its own text in messages).
  char* collapsed = nullptr;
  if (collapse_postfix_runs(pattern, length, nullptr) < length) {
    collapsed = static_cast<char*>(alloc_or_die(length));
    length = collapse_postfix_runs(pattern, length, collapsed);
    pattern = collapsed;
  }
  const char* failure = error_texts[REG_ESIZE];
  if (nesting_within_limit(pattern, length) &&
      estimated_program_size(pattern, length) <= program_size_limit(length) &&
      !compile_may_explode(pattern, length) &&
      compile_work_within(pattern, length, compile_work_limit(length))) {
    fatal_allocation_scope engine;
    failure = re_compile_pattern(pattern, length, buf);
  }
  if (!failure) {
    buf->own_groups = compile_group_program(pattern, length);
    if (!collapsed && has_back_reference(pattern, length))
      buf->back_reference_text = strndup_or_die(pattern, length);
  }
  free(collapsed);
  if (!failure) return nullptr;
  // A failed compile leaves the fastmap allocated; callers need not release
  // a buffer whose compile failed.
  free(buf->fastmap);
  buf->fastmap = nullptr;
  int code = failure == error_texts[REG_ESIZE] ? REG_ESIZE : library_error_code(failure);
  // The engine's own allocations failed: the program's report, not a
  // complaint about the pattern.
  if (code == REG_ESPACE) memory_exhausted();
  return code < 0 ? failure : error_texts[code];
}

namespace {

// The engine's own search.
// A group the engine reports with an end before its start, or outside the
// subject, is taken as unset: with a back-reference after a "+" over an
// empty group ("a\(\w\(\)+\)\1*" in "aab") the engine leaves group 1 at
// start 1 and end -1, and a replacement would read it as a huge length.
void drop_broken_groups(const pattern_buffer* buf, match_registers* regs, int length) {
  size_t groups = std::min<size_t>(regs->num_regs, buf->re_nsub + 1);
  for (size_t g = 1; g < groups; ++g) {
    regoff_t s = regs->start[g], e = regs->end[g];
    if ((s < 0 && e < 0) || (s >= 0 && e >= s && e <= length)) continue;
    regs->start[g] = regs->end[g] = -1;
  }
}

inline int engine_search(pattern_buffer* buf, const char* subject, int length, int start, int range,
                         match_registers* regs) {
  regoff_t found;
  if (buf->back_reference_text) {
    costly_pattern = buf->back_reference_text;
    size_t budget = back_reference_budget(length);
    if (shared_budget.active) {
      budget *= shared_budget_factor;
      budget = budget > shared_budget.spent ? budget - shared_budget.spent : 0;
    }
    fatal_allocation_scope engine(budget, report_too_costly);
    found = re_search(buf, subject, length, start, range, regs);
    shared_budget.spent += allocation_spent;
  } else {
    fatal_allocation_scope engine(search_budget(length));
    found = re_search(buf, subject, length, start, range, regs);
  }
  if (found >= 0) {
    if (regs) drop_broken_groups(buf, regs, length);
    return static_cast<int>(found);
  }
  if (found == -1) return -1;
  // The engine fails only when its allocations do (its matcher's state or
  // the register arrays), and those end the run inside the allocator; this
  // is the fallback should one fail another way.  When the arrays could not
  // be allocated or grown the engine has already freed the start array but
  // left the pointer in place, so the block is forgotten rather than freed.
  if (regs) {
    regs->num_regs = 0;
    regs->start = nullptr;
    regs->end = nullptr;
  }
  buf->regs_allocated = REGS_UNALLOCATED;
  memory_exhausted();
}

// Fills a register block as the engine would for a match of [start, end)
// with no group known: allocated on first use, enlarged when adopted small.
void fill_whole_match(pattern_buffer* buf, match_registers* regs, int start, int end) {
  // One entry more than the groups need, as the engine sizes it, so its own
  // later searches find the block large enough.
  size_t need = buf->re_nsub + 2;
  if (buf->regs_allocated == REGS_UNALLOCATED) {
    regs->num_regs = static_cast<unsigned>(need);
    regs->start = static_cast<regoff_t*>(alloc_or_die(regs->num_regs * sizeof(regoff_t)));
    regs->end = static_cast<regoff_t*>(alloc_or_die(regs->num_regs * sizeof(regoff_t)));
    buf->regs_allocated = REGS_REALLOCATE;
  } else if (buf->regs_allocated == REGS_REALLOCATE && regs->num_regs < need) {
    regs->num_regs = static_cast<unsigned>(need);
    regs->start = static_cast<regoff_t*>(realloc_or_die(regs->start, need * sizeof(regoff_t)));
    regs->end = static_cast<regoff_t*>(realloc_or_die(regs->end, need * sizeof(regoff_t)));
  }
  if (regs->num_regs == 0) return;
  regs->start[0] = start;
  regs->end[0] = end;
  for (unsigned i = 1; i < regs->num_regs; ++i) regs->start[i] = regs->end[i] = -1;
}

// The engine's search for the bounds of the match only: with a fixed
// one-entry block it recovers no group.
int search_bounds(pattern_buffer* buf, const char* subject, int length, int start, int range,
                  regoff_t* bound_start, regoff_t* bound_end) {
  match_registers bounds{1, bound_start, bound_end};
  unsigned saved = buf->regs_allocated;
  buf->regs_allocated = REGS_FIXED;
  int found = engine_search(buf, subject, length, start, range, &bounds);
  buf->regs_allocated = saved;
  return found;
}

// The engine's search with its groups.  With back-references the engine's
// recovery of the groups can fail after its search found a match, and it
// then reports no match at all: "^\(\)?+\1" in "a" matches the empty
// prefix, found by the search for the bounds alone, yet the search with
// groups finds nothing.  (Both searches find the same match otherwise: they
// differ only in that recovery.)  So where such a search finds nothing the
// search for the bounds decides, and the groups of a match it finds stay
// unset rather than the match being lost.
int engine_search_groups(pattern_buffer* buf, const char* subject, int length, int start, int range,
                         match_registers* regs) {
  int found = engine_search(buf, subject, length, start, range, regs);
  if (found >= 0 || !regs || !buf->back_reference_text ||
      (buf->regs_allocated == REGS_FIXED && regs->num_regs <= 1))
    return found;
  regoff_t bound_start, bound_end;
  found = search_bounds(buf, subject, length, start, range, &bound_start, &bound_end);
  if (found >= 0) fill_whole_match(buf, regs, found, static_cast<int>(bound_end));
  return found;
}

}  // namespace

int regex_search(pattern_buffer* buf, const char* subject, int length, int start, int range,
                 match_registers* regs) {
  if (start < 0 || start > length) return -1;
  if (range < 0) range = 0;
  bool own_match = finds_own_match(buf->own_groups);
  if (!own_match &&
      (!buf->own_groups || !regs || (buf->regs_allocated == REGS_FIXED && regs->num_regs <= 1)))
    return engine_search_groups(buf, subject, length, start, range, regs);
  regoff_t bound_start, bound_end;
  int found;
  if (own_match) {
    int end = 0;
    found = find_match(buf->own_groups, subject, length, start, range, &end);
    bound_end = end;
    if (found < 0 || !regs) return found;
  } else {
    found = search_bounds(buf, subject, length, start, range, &bound_start, &bound_end);
    if (found < 0) return found;
  }
  fill_whole_match(buf, regs, found, static_cast<int>(bound_end));
  // Should no way through the pattern span the engine's match, its groups
  // stay unset rather than guessed.
  find_groups(buf->own_groups, subject, length, found, static_cast<int>(bound_end), regs->start,
              regs->end, regs->num_regs);
  return found;
}

void regex_adopt_registers(pattern_buffer* buf, match_registers* regs, unsigned count,
                           regoff_t* starts, regoff_t* ends) {
  // Count 0 leaves the block unallocated: the next search allocates it and
  // marks it for reallocation, so later searches reuse and enlarge it.
  re_set_registers(buf, regs, count, starts, ends);
}

void regex_release(pattern_buffer* buf) {
  regfree(buf);
  free(buf->back_reference_text);
  buf->back_reference_text = nullptr;
  free_group_program(buf->own_groups);
  buf->own_groups = nullptr;
}

void release_pattern_buffer(pattern_buffer* buf, match_registers* regs) {
  regex_release(buf);
  if (!regs) return;
  free(regs->start);
  free(regs->end);
  regs->start = nullptr;
  regs->end = nullptr;
  regs->num_regs = 0;
}

void regex_begin_shared_budget() {
  shared_budget = {true, 0};
}

void regex_end_shared_budget() {
  shared_budget = {};
}

size_t regex_group_count(const pattern_buffer* buf) {
  return buf->re_nsub;
}

// ===========================================================================
// Search plans
//
// patsubst searches once per match, and each engine search pays for more than
// the characters it reads: a start-up per call, a matcher run at every
// position the first-character table lets through, and, for a pattern with
// groups, a log of states kept all along so the groups can be recovered.  A
// plan avoids what a pattern does not need:
//   - a pattern of plain characters (or "\|" alternatives of them) cannot
//     depend on context, so its leftmost-longest match is the earliest
//     occurrence, longest alternative first, and a byte search finds it;
//   - a pattern opening with the "^" anchor can only match at line starts;
//   - a pattern with groups whose caller reads no group is searched for the
//     bounds of its match alone: the engine then keeps no log of states and
//     skips recovering the groups, which costs more than the search itself.
//     (Searching for the bounds first and for the groups at the match only
//     was measured and saves nothing: the recovery is the cost, not the
//     failed start positions.)
// Every route gives what regex_search gives; the unit tests hold each one
// against it.

namespace {

// Characters that are not plain outside brackets (the backslash is handled
// apart).  "*", "+" and "?" are plain at the start and "^", "$" in the middle,
// but such patterns are rare enough to leave to the engine.
bool is_operator_char(char c) {
  return c == '.' || c == '[' || c == '*' || c == '+' || c == '?' || c == '^' || c == '$';
}

// Splits a pattern of plain characters at "\|"; false when it is anything
// else or has an empty alternative (which matches everywhere).
bool split_literal_branches(const char* pattern, size_t length, search_plan* plan) {
  if (length == 0) return false;
  int count = 0;
  size_t branch_start = 0;
  for (size_t i = 0; i <= length; ++i) {
    bool ends_branch = i == length;
    if (!ends_branch && pattern[i] == '\\') {
      if (i + 1 >= length || pattern[i + 1] != '|') return false;
      ends_branch = true;
    } else if (!ends_branch && is_operator_char(pattern[i])) {
      return false;
    }
    if (!ends_branch) continue;
    if (i == branch_start || count == plan_literal_limit) return false;
    plan->literals[count] = pattern + branch_start;
    plan->literal_lengths[count] = static_cast<int>(i - branch_start);
    plan->literal_next[count] = -2;
    ++count;
    branch_start = i + 2;  // past "\|"
    ++i;
  }
  plan->literal_count = count;
  return true;
}

// A leading "^" that nothing can repeat and no alternative bypasses.
bool anchored_at_line_start(const char* pattern, size_t length) {
  if (length == 0 || pattern[0] != '^') return false;
  if (length > 1 && (pattern[1] == '*' || pattern[1] == '+' || pattern[1] == '?')) return false;
  return !has_escape_of(pattern, length, "|");
}

// The engine, asked for the bounds alone when the caller reads no group.
int planned_engine_search(search_plan* plan, pattern_buffer* buf, const char* subject, int length,
                          int start, int range, match_registers* regs) {
  if (!regs || !plan->scan_first) {
    // The engine directly unless the groups need the program's own matcher:
    // patsubst makes one search per match.
    return buf->own_groups ? regex_search(buf, subject, length, start, range, regs)
                           : engine_search_groups(buf, subject, length, start, range, regs);
  }
  int found =
      search_bounds(buf, subject, length, start, range, &plan->bound_start, &plan->bound_end);
  if (found < 0) return found;
  fill_whole_match(buf, regs, found, static_cast<int>(plan->bound_end));
  return found;
}

// Earliest occurrence of the alternatives at or after start, the longest one
// where several begin there.  Each alternative's next occurrence is kept, so
// the subject is read about once per alternative over all the searches.
int search_literals(search_plan* plan, pattern_buffer* buf, const char* subject, int length,
                    int start, match_registers* regs) {
  // A search from further back than the last one cannot trust what was kept.
  if (start < plan->cached_from) {
    for (int i = 0; i < plan->literal_count; ++i) plan->literal_next[i] = -2;
  }
  plan->cached_from = start;
  int best = -1;
  int best_length = 0;
  for (int i = 0; i < plan->literal_count; ++i) {
    int next = plan->literal_next[i];
    if (next == -2 || (next >= 0 && next < start)) {
      const char* hit =
          find_literal(subject + start, static_cast<size_t>(length - start), plan->literals[i],
                       static_cast<size_t>(plan->literal_lengths[i]));
      next = hit ? static_cast<int>(hit - subject) : -1;
      plan->literal_next[i] = next;
    }
    if (next < 0) continue;
    if (best < 0 || next < best || (next == best && plan->literal_lengths[i] > best_length)) {
      best = next;
      best_length = plan->literal_lengths[i];
    }
  }
  if (best >= 0 && regs) fill_whole_match(buf, regs, best, best + best_length);
  return best;
}

// Start of the line after the one holding from, or -1.
int next_line_start(const char* subject, int length, int from) {
  if (from >= length) return -1;
  const void* newline = memchr(subject + from, '\n', static_cast<size_t>(length - from));
  return newline ? static_cast<int>(static_cast<const char*>(newline) - subject) + 1 : -1;
}

// Tries only the line starts from start on, and of those only the ones whose
// character can begin a match (every one when the pattern can match empty).
// The end of the subject has no character to look up, and the engine's
// can-be-empty flag is no proof: for "^.*" the table is filled at the "."
// and the flag stays unset, yet the pattern matches empty.  So the end is
// always left to the engine.
int search_line_starts(search_plan* plan, pattern_buffer* buf, const char* subject, int length,
                       int start, match_registers* regs) {
  const char* fastmap = buf->fastmap_accurate ? buf->fastmap : nullptr;
  bool try_every_start = !fastmap || buf->can_be_null;
  int p = start;
  if (p > 0 && subject[p - 1] != '\n') p = next_line_start(subject, length, p);
  for (; p >= 0; p = next_line_start(subject, length, p)) {
    if (!try_every_start && p < length && !fastmap[static_cast<unsigned char>(subject[p])])
      continue;
    int found = planned_engine_search(plan, buf, subject, length, p, 0, regs);
    if (found != -1) return found;
  }
  return -1;
}

}  // namespace

void plan_search(search_plan* plan, const char* pattern, size_t length, pattern_buffer* buf,
                 bool wants_groups) {
  *plan = search_plan{};
  plan->wants_groups = wants_groups;
  if (split_literal_branches(pattern, length, plan)) {
    plan->kind = search_plan::literal_branches;
    return;
  }
  // Done once here rather than by the first search, so that searches of a
  // single position (which the engine never builds it for) can use it too.
  if (buf->fastmap && !buf->fastmap_accurate) {
    fatal_allocation_scope engine;
    re_compile_fastmap(buf);
  }
  // Where the program finds the matches itself the engine's are wrong
  // ("\(`a\)+$" in "aa", "\(a*\)*\B" in "4a-"): such patterns are always
  // searched as regex_search does.  (With back-references the search with
  // groups starts with the one for the bounds, so the two agree.)
  plan->scan_first = buf->re_nsub > 0 && !wants_groups && !finds_own_match(buf->own_groups);
  if (anchored_at_line_start(pattern, length)) plan->kind = search_plan::line_starts;
}

int regex_search_planned(search_plan* plan, pattern_buffer* buf, const char* subject, int length,
                         int start, match_registers* regs) {
  if (start < 0 || start > length) return -1;
  switch (plan->kind) {
    case search_plan::literal_branches:
      return search_literals(plan, buf, subject, length, start, regs);
    case search_plan::line_starts:
      return search_line_starts(plan, buf, subject, length, start, regs);
    case search_plan::use_engine:
      break;
  }
  return planned_engine_search(plan, buf, subject, length, start, length - start, regs);
}

bool replacement_uses_groups(const char* replacement, size_t length) {
  return has_escape_of(replacement, length, "123456789");
}
