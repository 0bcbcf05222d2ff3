// Regular-expression services over the C library's pattern engine, with the
// program's one fixed syntax and its own compile-error texts.
#pragma once

#include <regex.h>

#include "support/arena.h"

/// One compiled pattern, owned by whoever compiled it.
using pattern_buffer = re_pattern_buffer;
/// Result block of a search: entry 0 the whole match, entry k group k.
using match_registers = re_registers;

/// Empties a buffer before compiling; clears the register arrays when given.
void prepare_pattern_buffer(pattern_buffer* buf, match_registers* regs);
/// Compiles; null on success, else the message text of the error.  A register
/// block used with the buffer must be adopted again afterwards (compiling
/// forgets it, so the next search would allocate new arrays and leak the old).
const char* regex_compile(const char* pattern, size_t length, pattern_buffer* buf);
/// Leftmost-longest search from start over range; offset, -1 no match, -2 failure.
int regex_search(pattern_buffer* buf, const char* subject, int length, int start, int range,
                 match_registers* regs);
/// Ties a register block to the pattern for later searches (count 0: empty).
void regex_adopt_registers(pattern_buffer* buf, match_registers* regs, unsigned count,
                           regoff_t* starts, regoff_t* ends);
/// Frees what compiling allocated.
void regex_release(pattern_buffer* buf);
/// regex_release, then frees the register arrays.
void release_pattern_buffer(pattern_buffer* buf, match_registers* regs);
/// Number of groups in a compiled pattern.
size_t regex_group_count(const pattern_buffer* buf);

/// Appends a replacement with \1..\9, \&, \0 and \\ resolved (three warnings).
void expand_replacement(arena* out, const char* subject, const char* replacement,
                        size_t replacement_length, const pattern_buffer* buf,
                        const match_registers* regs);
