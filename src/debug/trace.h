// Trace lines of macro calls: "qztrace:" lines built whole and written to the
// debug stream.  The expander calls the hooks; it passes the call's nesting
// depth, so this module needs nothing from the expander.
#pragma once

#include "debug/debug_stream.h"
#include "input/input.h"

/// Trace hooks of a traced call at nesting depth depth.
void trace_collect_start(const char* name, int id, int depth);
void trace_pre(const char* name, int id, int depth, int argc, token_data** argv);
void trace_done(const char* name, int id, int depth, int argc, token_data** argv,
                const char* expansion);

/// Starts a trace line: "qztrace:", the f/l location, the depth and, with flag x, the id.
void trace_line_header(int id, int depth);
/// Appends to the trace line: %s text, %S text within the -l limit, %d int, %l/%r quotes under q.
void trace_append(const char* format, ...);
/// Writes the finished trace line and a newline to the debug stream; the buffer is empty again.
void trace_line_emit();
/// Drops the trace line under construction, if any.  New debug flags may
/// change what a half-built line would show, so whoever installs them
/// (debugmode) starts afresh.
void trace_discard_line();
