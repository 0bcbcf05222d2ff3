// Regular-expression services over the C library's pattern engine, with the
// program's one fixed syntax and its own compile-error texts.
#pragma once

// re_search, re_compile_pattern and the pattern-buffer fields are GNU
// extensions of <regex.h>; the build defines _GNU_SOURCE for them.
#ifndef _GNU_SOURCE
#error "_GNU_SOURCE must be defined by the build (see CMakeLists.txt)"
#endif
#include <regex.h>

#include "support/arena.h"

struct group_program;  // support/regex_groups.h

/// One compiled pattern, owned by whoever compiled it: the engine's buffer
/// and, where the engine cannot be trusted to recover the groups of a match,
/// the program's own matcher for them.
struct pattern_buffer : re_pattern_buffer {
  group_program* own_groups;
  // The pattern's text when it has back-references (null otherwise), for
  // the report of a search too costly to finish.
  char* back_reference_text;
};
/// Result block of a search: entry 0 the whole match, entry k group k.
using match_registers = re_registers;

/// Empties a buffer before compiling; clears the register arrays when given.
void prepare_pattern_buffer(pattern_buffer* buf, match_registers* regs);
/// Writes to out (room for length bytes; none: only measures) the pattern
/// with every run of postfix operators replaced by the one operator it equals;
/// returns the new length.  regex_compile applies it to every pattern.
size_t collapse_postfix_runs(const char* pattern, size_t length, char* out);
/// Compiles; null on success, else the message text of the error.  Ends the
/// run with "memory exhausted" when the engine runs out of memory.  A register
/// block used with the buffer must be adopted again afterwards (compiling
/// forgets it, so the next search would allocate new arrays and leak the old).
const char* regex_compile(const char* pattern, size_t length, pattern_buffer* buf);
/// Leftmost-longest search from start over range; offset, or -1 no match.  The
/// engine fails only for lack of memory, which ends the run ("memory
/// exhausted"), so -2 is never returned.  A search of a pattern with
/// back-references that does more work than its subject's length allows ends
/// the run with "regular expression `PATTERN' too costly to match".
int regex_search(pattern_buffer* buf, const char* subject, int length, int start, int range,
                 match_registers* regs);
/// Times one search's budget that the searches between the two calls below
/// may spend together.
constexpr size_t shared_budget_factor = 8;
/// Until regex_end_shared_budget, the searches of back-reference patterns
/// spend one budget together: shared_budget_factor times that of one search
/// of the subject at hand.  A word under a user syntax is a search of every
/// prefix of itself, which must not cost a search's budget each.
void regex_begin_shared_budget();
/// Each search has a budget of its own again.
void regex_end_shared_budget();
/// Ties a register block to the pattern for later searches (count 0: empty).
void regex_adopt_registers(pattern_buffer* buf, match_registers* regs, unsigned count,
                           regoff_t* starts, regoff_t* ends);
/// Frees what compiling allocated.
void regex_release(pattern_buffer* buf);
/// regex_release, then frees the register arrays.
void release_pattern_buffer(pattern_buffer* buf, match_registers* regs);
/// Number of groups in a compiled pattern.
size_t regex_group_count(const pattern_buffer* buf);

// ---------------------------------------------------------------------------
// Repeated searches of one subject (regexp, patsubst)

/// Most literal branches a search plan handles without the engine.
constexpr int plan_literal_limit = 8;

/// How the searches of one compiled pattern are run: the same results as
/// regex_search over the rest of the subject, found with less engine work.
/// Positions found are kept between searches: a plan serves one subject.
struct search_plan {
  enum { use_engine, literal_branches, line_starts } kind = use_engine;
  bool wants_groups = true;  // false: group entries of the registers are left -1
  bool scan_first = false;   // search for the whole match only, groups left -1
  int literal_count = 0;
  const char* literals[plan_literal_limit];  // into the pattern text
  int literal_lengths[plan_literal_limit];
  int literal_next[plan_literal_limit];  // next occurrence, -1 none, -2 unknown
  int cached_from = 0;                   // start of the last literal search
  regoff_t bound_start, bound_end;       // storage of whole-match-only searches
};

/// Chooses how to search a pattern compiled from pattern; wants_groups false
/// when the caller never reads group registers.  pattern must outlive plan,
/// and the plan's searches must all be of one subject.
void plan_search(search_plan* plan, const char* pattern, size_t length, pattern_buffer* buf,
                 bool wants_groups);
/// regex_search from start over the rest of the subject, following plan.
int regex_search_planned(search_plan* plan, pattern_buffer* buf, const char* subject, int length,
                         int start, match_registers* regs);
/// True when a replacement text refers to a group (\1 to \9).
bool replacement_uses_groups(const char* replacement, size_t length);
