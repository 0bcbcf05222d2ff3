// Helpers of the text builtins that tests and other handlers may reuse.
#pragma once

#include "support/arena.h"

/// Writes out the "a-z" ranges of text as a finished NUL-terminated object in work.
const char* expand_char_ranges(arena* work, const char* text);
