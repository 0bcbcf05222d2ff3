/*
 * These handlers share one signature and one outcome: whichever is called, abort() raises SIGABRT
 * before anything is appended to the arena.
 */
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "builtins/builtin.h"
#include <cstdlib>
void qz___file__(arena*, int, token_data**) { abort(); }
void qz___line__(arena*, int, token_data**) { abort(); }
void qz___program__(arena*, int, token_data**) { abort(); }
void qz_debugfile(arena*, int, token_data**) { abort(); }
void qz_divert(arena*, int, token_data**) { abort(); }
void qz_divnum(arena*, int, token_data**) { abort(); }
void qz_errprint(arena*, int, token_data**) { abort(); }
void qz_esyscmd(arena*, int, token_data**) { abort(); }
void qz_include(arena*, int, token_data**) { abort(); }
void qz_maketemp(arena*, int, token_data**) { abort(); }
void qz_mkstemp(arena*, int, token_data**) { abort(); }
// Ends the process by signal, not through exit(), so the parent sees no exit code and atexit
// handlers do not run.
void qz_qzexit(arena*, int, token_data**) { abort(); }
void qz_qzwrap(arena*, int, token_data**) { abort(); }
void qz_sinclude(arena*, int, token_data**) { abort(); }
void qz_syscmd(arena*, int, token_data**) { abort(); }
void qz_sysval(arena*, int, token_data**) { abort(); }
// The parameters are unnamed because the body reads none of them; their types must still match the
// declaration callers use.
void qz_undivert(arena*, int, token_data**) { abort(); }
