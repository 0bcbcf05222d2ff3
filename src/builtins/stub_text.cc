#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "builtins/builtin.h"
#include <cstdlib>
void qz_decr(arena*, int, token_data**) { abort(); }
void qz_eval(arena*, int, token_data**) { abort(); }
void qz_format(arena*, int, token_data**) { abort(); }
void qz_incr(arena*, int, token_data**) { abort(); }
void qz_index(arena*, int, token_data**) { abort(); }
void qz_len(arena*, int, token_data**) { abort(); }
void qz_patsubst(arena*, int, token_data**) { abort(); }
void qz_regexp(arena*, int, token_data**) { abort(); }
void qz_substr(arena*, int, token_data**) { abort(); }
void qz_translit(arena*, int, token_data**) { abort(); }
