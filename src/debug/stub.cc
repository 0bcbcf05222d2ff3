#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "debug/tracing.h"
#include <cstdlib>
FILE* debug_stream{};
void init_debug() { abort(); }
int parse_debug_flags(const char* text) { abort(); }
void set_debug_stream(FILE* stream) { abort(); }
bool open_debug_file(const char* name) { abort(); }
void flush_output_streams() { abort(); }
void debug_line_prefix() { abort(); }
void trace_collect_start(const char* name, int id) { abort(); }
void trace_pre(const char* name, int id, int argc, token_data** argv) { abort(); }
void trace_done(const char* name, int id, int argc, token_data** argv, const char* expansion) { abort(); }
