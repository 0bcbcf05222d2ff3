// Groups of a match found by the program's own matcher, for the patterns
// whose groups the C library's engine cannot be trusted to recover.
#pragma once

#include <cstddef>

#include "support/regex_service.h"

/// A matcher for the groups of pattern (a text the engine compiled), or null
/// when the engine's own recovery of groups is sound for it (always is: for
/// any pattern without back-references, so tests can hold it to the engine).
group_program* compile_group_program(const char* pattern, size_t length, bool always = false);
/// Fills entries 1 to count - 1 of starts and ends with the groups of the
/// match [start, end) of subject, -1 where a group took no part or the
/// pattern has none; false when no way through the pattern spans the match.
bool find_groups(group_program* program, const char* subject, int length, int start, int end,
                 regoff_t* starts, regoff_t* ends, unsigned count);
/// True when the engine's compile of pattern could take time exponential in
/// its zero-width tests: where repetitions of something that can match empty
/// hold three kinds of test, or two tests and one such repetition inside
/// another.
bool compile_may_explode(const char* pattern, size_t length);
/// True when the engine's compile of pattern costs at most limit (nodes of
/// its automaton, and steps and set sizes of the computation of what each
/// node reaches without reading a byte), as far as it can be told without
/// compiling.
bool compile_work_within(const char* pattern, size_t length, size_t limit);
/// True when the matcher also finds the matches themselves (the engine errs
/// on the pattern's matches, not only on its groups).
bool finds_own_match(const group_program* program);
/// Leftmost-longest match starting from start to start + range: its offset
/// (and *end), or -1.
int find_match(group_program* program, const char* subject, int length, int start, int range,
               int* end);
/// Frees a matcher (null: nothing).
void free_group_program(group_program* program);

// ---------------------------------------------------------------------------
// Whole matches of a subject that grows a byte at a time

/// The state of a subject given one byte at a time, for asking after each
/// byte whether the pattern matches all of it; its size is the program's,
/// whatever the subject's length.
struct prefix_matcher;
/// A matcher of whole subjects for pattern (a text the engine compiled), or
/// null where the program cannot follow it (back-references).
prefix_matcher* compile_prefix_matcher(const char* pattern, size_t length);
/// Starts a new subject with its first byte.
void prefix_start(prefix_matcher* m, unsigned char first);
/// True when the pattern matches the subject so far followed by byte, as a
/// whole subject; byte is then appended, otherwise the subject stays as it was.
bool prefix_extend(prefix_matcher* m, unsigned char byte);
/// After prefix_extend refused a byte: the end of the longest match at 0 in
/// the subject followed by that byte, or -1 when nothing matches there.
ptrdiff_t prefix_refused_match_end(const prefix_matcher* m);
/// Frees a matcher (null: nothing).
void free_prefix_matcher(prefix_matcher* m);
