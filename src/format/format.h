// The printf-style engine of the format builtin.
#pragma once

#include "input/input.h"

/// Appends the format text argv[0] with its directives filled from argv[1..argc-1].
void expand_format(arena* out, int argc, token_data** argv);
