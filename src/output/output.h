// Output and diversions: standard output, discarded output, and numbered
// diversions held in memory within a budget or in temporary files beyond it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "support/arena.h"
#include "support/stdio_buffer.h"

/// Number of the current diversion; negative when output is discarded.
extern int current_diversion_number;
/// Output line being written, for sync lines; -1 marks it invalid.
extern int output_line;

/// Where the next byte goes; written only by the output module, read by the
/// inline write_char.  A stream (standard output or the current diversion's
/// file) wins; otherwise bytes go to the cursor while room lasts.
struct output_sink_state {
  FILE* stream;  // sink_stream: null while in memory, empty or discarding
  char* cursor;  // sink_cursor: next free byte of the current memory buffer
  size_t room;   // sink_room: bytes left after cursor
};
/// The current sink (module state exposed for the write_char fast path).
extern output_sink_state output_sink;

/// Start-up: diversion 0 (standard output) is current.
void init_output();
/// End of the run: destroys the diversion table.
void release_output();
/// Makes diversion n current (negative: discard).
void make_diversion(int n);
/// Text of a token that is no call: into target when given, else to the output.
void ship_text(arena* target, const char* text, size_t length, int line);
/// Appends a block to the current output.
void write_text(const char* text, size_t length);
/// Out-of-line part of write_char: a full or missing buffer, or discarding.
void write_char_slow(char c);
/// Appends one byte to the current output.
inline void write_char(char c) {
  if (output_sink.stream) {
    putc_unlocked(static_cast<unsigned char>(c), output_sink.stream);
  } else if (output_sink.room != 0) {
    *output_sink.cursor++ = c;
    --output_sink.room;
  } else {
    write_char_slow(c);
  }
}
/// Bytes the current output takes now without a flush of its stream or a
/// growth of its buffer (SIZE_MAX while output is discarded).  A block of at
/// most that size is stored the same whether it is shipped in one piece or
/// in many, so callers may merge the texts of several tokens into it.
inline size_t output_room();
/// Appends a block of at most output_room() bytes.
inline void write_within_room(const char* text, size_t length);
/// The two without a stream (a memory buffer, or discarding); only the
/// inline ones call them.
size_t output_room_slow();
void write_within_room_slow(const char* text, size_t length);

// A stream sink is never the discarded output (write_char relies on it
// too), so its room is the stream's own: the room putc_unlocked writes into
// without a call (none for a line buffered or unbuffered stream, where
// every byte takes the slow way).  Every call found in plain text asks for
// both.
inline size_t output_room() {
  if (FILE* f = output_sink.stream) return stdio_write_room(f);
  return output_room_slow();
}
inline void write_within_room(const char* text, size_t length) {
  if (FILE* f = output_sink.stream) {
    stdio_write_within_room(f, text, length);
    return;
  }
  write_within_room_slow(text, length);
}
/// Copies an open stream to the current output (the caller closes it).
void copy_stream_to_output(FILE* stream);
/// Undiverts diversion n into the current output.
void undivert_number(int n);
/// Undiverts every diversion but the current one, in ascending order.
void undivert_everything();
/// Writes the D records of a frozen file, consuming the diversions.
void write_frozen_diversions(FILE* stream);
