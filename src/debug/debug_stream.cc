// Debug flags and the debug stream: decoding flag letters, switching the
// stream (with the rule that folds a debug file equal to standard output into
// standard output), the "qzdebug:" prefix, and flushing before commands run.
#include "debug/debug_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/diagnostics.h"
#include "support/file_ops.h"
#include "support/settings.h"

int debug_flags = 0;
FILE* debug_stream = nullptr;

namespace {

struct flag_letter {
  char letter;
  int bits;
};

const flag_letter flag_letters[] = {
    {'a', debug_bits::args},      {'e', debug_bits::expansion}, {'q', debug_bits::quote},
    {'t', debug_bits::trace_all}, {'l', debug_bits::line},      {'f', debug_bits::file},
    {'p', debug_bits::path},      {'c', debug_bits::call},      {'i', debug_bits::input},
    {'x', debug_bits::call_id},   {'V', debug_bits::all},
};
static_assert(sizeof flag_letters / sizeof flag_letters[0] == 11, "eleven flag letters");

// -1 when the letter is not a flag.
int bits_of_letter(char c) {
  for (const flag_letter& f : flag_letters)
    if (f.letter == c) return f.bits;
  return -1;
}

// A stream of its own is one this module opened, so it is the one to close.
bool is_own_file(FILE* stream) {
  return stream != nullptr && stream != stderr && stream != stdout;
}

// A lost write only shows when the file is closed; the run goes on but fails.
void close_debug_file(FILE* stream) {
  if (close_and_test_stream(stream) != 0) {
    report_error(warning_severity, errno, "error writing to debug stream");
    exit_status = 1;
  }
}

bool same_file_as_stdout(FILE* stream) {
  struct stat out_st, new_st;
  if (fstat(STDOUT_FILENO, &out_st) != 0) return false;
  if (fstat(fileno(stream), &new_st) != 0) return false;
  return out_st.st_dev == new_st.st_dev && out_st.st_ino == new_st.st_ino && new_st.st_ino != 0;
}

}  // namespace

void init_debug() {
  set_debug_stream(stderr);
}

int parse_debug_flags(const char* text) {
  int result = debug_bits::default_set;
  if (text != nullptr && *text != '\0') {
    result = 0;
    for (const char* p = text; *p; ++p) {
      int bits = bits_of_letter(*p);
      if (bits < 0) return -1;
      result |= bits;
    }
  }
  return result;
}

void set_debug_stream(FILE* stream) {
  // Installing the stream already in use must not close it underneath us.
  if (is_own_file(debug_stream) && stream != debug_stream) close_debug_file(debug_stream);
  debug_stream = stream;
  if (stream == nullptr || stream == stdout) return;
  if (!same_file_as_stdout(stream)) return;
  // Writing through the standard output stream keeps trace lines in order
  // with ordinary output going to the same file.
  if (stream != stderr) close_debug_file(stream);
  debug_stream = stdout;
}

bool open_debug_file(const char* name) {
  if (name == nullptr) {
    set_debug_stream(stderr);
    return true;
  }
  if (*name == '\0') {
    set_debug_stream(nullptr);
    return true;
  }
  FILE* stream = open_stream_safe(name, "a");
  if (stream == nullptr) return false;
  if (set_close_on_exec(fileno(stream), true) != 0)
    report_error(warning_severity, errno, "Warning: cannot protect debug file across forks");
  set_debug_stream(stream);
  return true;
}

void flush_output_streams() {
  fflush(stdout);
  fflush(stderr);
  if (is_own_file(debug_stream)) fflush(debug_stream);
  // A child reading the same standard input must start where we stopped
  // reading, not where our read-ahead ended.  Pipes cannot seek: leave them.
  if (lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0 && fflush(stdin) == 0) fseeko(stdin, 0, SEEK_CUR);
}

void debug_line_prefix() {
  if (debug_stream == nullptr) return;
  print_or_die(debug_stream, "qzdebug:");
  if (current_location.line != 0) {
    if (debug_flags & debug_bits::file) print_or_die(debug_stream, "%s:", current_location.file);
    if (debug_flags & debug_bits::line) print_or_die(debug_stream, "%d:", current_location.line);
  }
  print_or_die(debug_stream, " ");
}
