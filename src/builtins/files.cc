// File and output-control builtins: include, sinclude, mkstemp, maketemp,
// divert, undivert, divnum, __file__, __line__, __program__, debugfile.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin.h"
#include "debug/debug_stream.h"
#include "macro/expand.h"
#include "output/output.h"
#include "path/include_path.h"
#include "path/sandbox.h"
#include "support/c_locale.h"
#include "support/diagnostics.h"
#include "support/file_ops.h"
#include "support/settings.h"

/// Appends the quoted name of a new file made from the template, or nothing.
void make_unique_file(arena* out, const char* tmpl, size_t length);

namespace {

void append_delimiter(arena* out, const delimiter& d) {
  arena_grow(out, d.text, d.length);
}

// Uses the quotes in force at the time of the call, so that rescanning does not expand a file name
// that contains a macro name.
void append_quoted(arena* out, const char* text) {
  append_delimiter(out, begin_quote);
  arena_grow_str(out, text);
  append_delimiter(out, end_quote);
}

// include and sinclude differ only in whether a missing file is reported.
void include_file(int argc, token_data** argv, bool silent) {
  if (check_arg_count(argv[0], argc, 2, 2)) return;
  const char* name = arg_text(argc, argv, 1);
  char* found = nullptr;
  // The search hands back the name it found in found, which this function has to free.
  FILE* stream = search_include_path(name, &found);
  if (stream == nullptr) {
    if (!silent) {
      report_error(warning_severity, errno, "cannot open `%s'", name);
      // The run goes on after a failed include but is marked as failed; sinclude leaves the status
      // alone.
      exit_status = 1;
    }
    return;
  }
  // The stream is passed on and stays open here, unlike in undivert_file, because its text is
  // still to be read as input.
  push_input_file(stream, found, true);
  free(found);
}

// A whole-text decimal number, clamped to 32 bits; false for anything
// else, including text that starts with white space.
bool read_diversion_number(const char* text, int* number) {
  char* end;
  long value = strtol(text, &end, 10);
  // Trailing characters reject "12a". The first character is tested separately because strtol
  // skips white space and would accept " 12". Empty text passes and reads as 0.
  if (*end != '\0' || is_c_space(text[0])) return false;
  // Clamping comes before the cast, which would otherwise change the value: with a 64-bit long,
  // 3000000000 becomes 2147483647.
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  *number = static_cast<int>(value);
  return true;
}

// The file's text goes straight to the output and is not pushed as input, so macros in it are not
// expanded.
void undivert_file(const char* name) {
  FILE* stream = search_include_path(name, nullptr);
  if (stream == nullptr) {
    report_error(warning_severity, errno, "cannot undivert `%s'", name);
    return;
  }
  copy_stream_to_output(stream);
  if (fclose(stream) != 0) report_error(warning_severity, errno, "error undiverting `%s'", name);
}

// The traditional maketemp: the template's trailing X's replaced by the
// process number, no file made.
void append_process_number_name(arena* out, const char* tmpl) {
  // k ends up as the length of the part kept and never drops below 1 for a non-empty template, so
  // a leading X survives. With process number 123, "fooXXXX" gives k = 3, room = 4 and the name
  // "foo0123".
  size_t n = strlen(tmpl);
  size_t k = n;
  while (k > 1 && tmpl[k - 1] == 'X') --k;
  arena_grow(out, tmpl, k);
  char digits[32];
  int written = snprintf(digits, sizeof digits, "%ld", static_cast<long>(getpid()));
  size_t d = written > 0 ? static_cast<size_t>(written) : 0;
  size_t room = n - k;
  if (d > room) {
    // Too many digits for the room: the last ones are kept, so 98765 in four places becomes 8765.
    arena_grow(out, digits + (d - room), room);
  } else {
    for (size_t i = d; i < room; ++i) arena_grow1(out, '0');
    arena_grow(out, digits, d);
  }
}

}  // namespace

// Builds the quoted name directly in the arena and lets the generator fill in the X's there.
// Positions are held as offsets until growing is over.
void make_unique_file(arena* out, const char* tmpl, size_t length) {
  size_t start = arena_object_size(out);
  append_delimiter(out, begin_quote);
  size_t name_start = arena_object_size(out);
  arena_grow(out, tmpl, length);
  // Counts at most six trailing X's, and the loop after it adds the rest: "abXXX" gets three more,
  // while a template with eight keeps them all.
  size_t x_count = 0;
  while (x_count < 6 && x_count < length && tmpl[length - 1 - x_count] == 'X') ++x_count;
  for (size_t i = x_count; i < 6; ++i) arena_grow1(out, 'X');
  // The name must be NUL-terminated for the generator; the NUL is dropped
  // again below.  Take the pointer only now: growing may move the object.
  arena_grow1(out, '\0');
  char* name = arena_base(out) + name_start;

  errno = 0;
  int fd = -1;
  // In the sandbox no file is tried; fd stays -1 and EACCES supplies the reason for the shared
  // failure path below.
  if (sandboxed)
    errno = EACCES;
  else
    fd = __gen_tempname(name, tempname_kind::file);
  // The failure test follows this step, so a negative result from either the creation or the move
  // is reported.
  if (fd >= 0) fd = move_descriptor_up(fd);
  if (fd < 0) {
    report_error(0, errno, "cannot create tempfile `%s'", tmpl);
    // Takes back the opening quote and the name, so a failed call expands to nothing and earlier
    // text in the arena stays.
    arena_shrink(out, arena_object_size(out) - start);
    return;
  }
  close(fd);
  // The NUL has to go before the closing quote is added, or it would end up inside the expansion.
  arena_shrink(out, 1);
  append_delimiter(out, end_quote);
}

void qz_include(arena*, int argc, token_data** argv) {
  include_file(argc, argv, false);
}

void qz_sinclude(arena*, int argc, token_data** argv) {
  include_file(argc, argv, true);
}

void qz_mkstemp(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 2)) return;
  const char* tmpl = arg_text(argc, argv, 1);
  make_unique_file(out, tmpl, strlen(tmpl));
}

void qz_maketemp(arena* out, int argc, token_data** argv) {
  if (check_arg_count(argv[0], argc, 2, 2)) return;
  const char* tmpl = arg_text(argc, argv, 1);
  // Outside traditional mode maketemp does the same as mkstemp and creates the file.
  if (!traditional) {
    make_unique_file(out, tmpl, strlen(tmpl));
    return;
  }
  report_error(warning_severity, 0, "%s", "recommend using mkstemp instead");
  append_process_number_name(out, tmpl);
}

void qz_divert(arena*, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 2);
  int32_t number = 0;
  // Without an argument the number stays 0. A non-numeric one returns before make_diversion,
  // leaving the current diversion as it was.
  if (argc >= 2 && !parse_int_arg(argv[0], arg_text(argc, argv, 1), &number)) return;
  make_diversion(number);
}

void qz_undivert(arena*, int argc, token_data** argv) {
  if (argc <= 1) {
    undivert_everything();
    return;
  }
  // Arguments are handled in order and may mix numbers and file names; in traditional mode a
  // non-number only draws a warning and the loop continues.
  for (int i = 1; i < argc; ++i) {
    const char* text = arg_text(argc, argv, i);
    int number;
    if (read_diversion_number(text, &number))
      undivert_number(number);
    else if (traditional)
      report_error(warning_severity, 0, "non-numeric argument to builtin `%s'", argv[0]->text);
    else
      undivert_file(text);
  }
}

void qz_divnum(arena* out, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 1);
  emit_decimal(out, current_diversion_number);
}

void qz___file__(arena* out, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 1);
  // The location may have no file; the result is then a pair of quotes with nothing between them.
  append_quoted(out, current_location.file != nullptr ? current_location.file : "");
}

void qz___line__(arena* out, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 1);
  emit_decimal(out, current_location.line);
}

void qz___program__(arena* out, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 1);
  append_quoted(out, invocation_name);
}

void qz_debugfile(arena*, int argc, token_data** argv) {
  check_arg_count(argv[0], argc, 1, 2);
  if (argc < 2) {
    open_debug_file(nullptr);
    return;
  }
  const char* name = arg_text(argc, argv, 1);
  // The message below prints errno, so the refusal needs a reason set by hand; the || then keeps
  // open_debug_file from being called at all.
  if (sandboxed) errno = EACCES;
  if (sandboxed || !open_debug_file(name))
    report_error(warning_severity, errno, "cannot set error file: `%s'", name);
}
