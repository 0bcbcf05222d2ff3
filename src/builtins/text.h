// Helpers of the text builtins that tests and other handlers may reuse.
#pragma once

#include "support/arena.h"
#include "support/regex_service.h"

/// Writes out the "a-z" ranges of text as a finished NUL-terminated object in work.
const char* expand_char_ranges(arena* work, const char* text);

/// Appends a replacement with \1..\9, \&, \0 and \\ resolved (three warnings).
void expand_replacement(arena* out, const char* subject, const char* replacement,
                        size_t replacement_length, const pattern_buffer* buf,
                        const match_registers* regs);
