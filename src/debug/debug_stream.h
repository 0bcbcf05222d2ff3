// Debug flags, the debug stream and debug-line prefixes.  Trace lines of
// macro calls are built by the trace module (debug/trace.h) on top of this.
#pragma once

#include <cstdio>

#include "support/location.h"

namespace debug_bits {
enum : int {
  args = 0x001,        // a
  expansion = 0x002,   // e
  quote = 0x004,       // q
  trace_all = 0x008,   // t
  line = 0x010,        // l
  file = 0x020,        // f
  path = 0x040,        // p
  call = 0x080,        // c
  input = 0x100,       // i
  call_id = 0x200,     // x
  all = 0x3FF,         // V
  default_set = 0x007  // aeq
};
}  // namespace debug_bits

/// The debug flags in force.
extern int debug_flags;
/// Where trace lines and debug messages go; null discards them.
extern FILE* debug_stream;

/// Start-up: debug output to standard error.
void init_debug();
/// Flag bits of a letter string (null or empty: aeq); -1 on a bad letter.
int parse_debug_flags(const char* text);
/// Installs a debug stream, closing a file of its own; applies the same-file rule.
void set_debug_stream(FILE* stream);
/// null: standard error; "": discard; else append to the file. False when it cannot be opened.
bool open_debug_file(const char* name);
/// Flushes every output stream and gives back standard input's read-ahead.
void flush_output_streams();
/// Writes "qzdebug:" with the f/l location and a blank to the debug stream.
void debug_line_prefix();
