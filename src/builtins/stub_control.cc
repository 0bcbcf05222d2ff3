/*
 * Every handler here has the same body, a call to abort(), so reaching one ends the process at
 * once and control never returns to the caller.
 */
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "builtins/builtin.h"
#include <cstdlib>
void qz_builtin(arena*, int, token_data**) { abort(); }
void qz_changecom(arena*, int, token_data**) { abort(); }
void qz_changequote(arena*, int, token_data**) { abort(); }
void qz_changeword(arena*, int, token_data**) { abort(); }
void qz_debugmode(arena*, int, token_data**) { abort(); }
// The arguments are never looked at, so an argc of 1 or a null argv ends the same way as a full
// call.
void qz_define(arena*, int, token_data**) { abort(); }
void qz_defn(arena*, int, token_data**) { abort(); }
void qz_dnl(arena*, int, token_data**) { abort(); }
void qz_dumpdef(arena*, int, token_data**) { abort(); }
void qz_ifdef(arena*, int, token_data**) { abort(); }
void qz_ifelse(arena*, int, token_data**) { abort(); }
void qz_indir(arena*, int, token_data**) { abort(); }
void qz_popdef(arena*, int, token_data**) { abort(); }
void qz_pushdef(arena*, int, token_data**) { abort(); }
void qz_shift(arena*, int, token_data**) { abort(); }
void qz_traceoff(arena*, int, token_data**) { abort(); }
void qz_traceon(arena*, int, token_data**) { abort(); }
// A real body must replace its line here, because two external definitions of one signature clash
// at link time.
void qz_undefine(arena*, int, token_data**) { abort(); }
