/*
 * Gives output, temporary-file and signal-holding functions bodies that only call abort, so a call
 * to one ends the process with SIGABRT instead of returning a made-up result. The bodies leave
 * their parameters unread, hence the silenced warning.
 */
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "output/output.h"
#include "output/tempfile.h"
#include <cstdlib>
// Empty braces value-initialize this to 0, which is not the -1 that marks the line invalid.
int output_line{};
void init_output() { abort(); }
void release_output() { abort(); }
void make_diversion(int n) { abort(); }
// Parameter types must match the header exactly: a differing list would declare a separate
// overload and leave callers of the declared one unresolved at link time.
void ship_text(arena* target, const char* text, size_t length, int line) { abort(); }
void write_text(const char* text, size_t length) { abort(); }
void write_char(char c) { abort(); }
void copy_stream_to_output(FILE* stream) { abort(); }
void undivert_number(int n) { abort(); }
void undivert_everything() { abort(); }
void write_frozen_diversions(FILE* stream) { abort(); }
// No return statement is needed here or in the other non-void bodies, because abort does not
// return.
temp_directory* make_temp_directory(const char* prefix, const char* parent, bool verbose) { abort(); }
const char* temp_directory_path(const temp_directory* dir) { abort(); }
void note_temp_file(temp_directory* dir, const char* path) { abort(); }
void forget_temp_file(temp_directory* dir, const char* path) { abort(); }
// Callers never see the -1 failure result, so their error paths cannot be exercised against this
// body.
int remove_temp_file(temp_directory* dir, const char* path) { abort(); }
int remove_temp_directory(temp_directory* dir) { abort(); }
FILE* open_temp_stream(const char* path, const char* mode) { abort(); }
int close_temp_stream(FILE* stream) { abort(); }
int __gen_tempname(char* tmpl, tempname_kind kind) { abort(); }
FILE* open_stream_safe(const char* path, const char* mode) { abort(); }
int move_descriptor_up(int fd) { abort(); }
int set_close_on_exec(int fd, bool on) { abort(); }
void add_fatal_signal_action(void (*action)()) { abort(); }
void hold_fatal_signals() { abort(); }
void release_fatal_signals() { abort(); }
