// Output and diversions: standard output, discarded output, and numbered
// diversions held in memory within a budget or in temporary files beyond it.
#pragma once

#include <cstddef>
#include <cstdio>

#include "support/arena.h"

/// Number of the current diversion; negative when output is discarded.
extern int current_diversion_number;
/// Output line being written, for sync lines; -1 marks it invalid.
extern int output_line;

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
/// Appends one byte to the current output.
void write_char(char c);
/// Copies an open stream to the current output (the caller closes it).
void copy_stream_to_output(FILE* stream);
/// Undiverts diversion n into the current output.
void undivert_number(int n);
/// Undiverts every diversion but the current one, in ascending order.
void undivert_everything();
/// Writes the D records of a frozen file, consuming the diversions.
void write_frozen_diversions(FILE* stream);
