// Reading frozen state files.
//
// The reader runs once at start-up, before any input.  It walks the file a
// character at a time for record lines and takes each length-prefixed
// string with one block read into one of two buffers kept for the whole
// file (from a pipe, in growing blocks as the bytes arrive).  While it reads, current_location
// names the frozen file and the line of the character just read, so every message points into the
// file; line feeds inside strings are counted too.  Every failure ends the run, so a damaged file
// never leaves a partial state behind for input to see.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "builtins/builtin.h"
#include "freeze/freeze.h"
#include "input/input.h"
#include "output/output.h"
#include "path/include_path.h"
#include "support/diagnostics.h"

namespace {

constexpr size_t initial_string_buffer = 100;

struct string_buffer {
  char* text;
  size_t size;  // bytes allocated
};

struct frozen_reader {
  FILE* stream;
  int c;              // the character just read, or EOF
  bool line_pending;  // the character before it was a line feed
  string_buffer first;
  string_buffer second;
  int64_t file_size;  // of a regular file; -1 for a pipe or a device
};

frozen_reader reader;

int next_frozen_char() {
  if (reader.line_pending) {
    ++current_location.line;
    reader.line_pending = false;
  }
  reader.c = getc(reader.stream);
  if (reader.c == '\n') reader.line_pending = true;
  return reader.c;
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Digits from the current character on.  The limit is 2147483647, or
// 2147483648 for the magnitude of a negative diversion number.
int64_t read_frozen_number(int64_t limit) {
  int64_t value = 0;
  while (is_digit(reader.c) && value <= INT32_MAX / 10) {
    value = value * 10 + (reader.c - '0');
    next_frozen_char();
  }
  if (value > limit || is_digit(reader.c))
    report_error(1, 0, "%s", "integer overflow in frozen file");
  return value;
}

// Skips comment lines and empty lines; leaves the first character of the
// next record (or EOF) in reader.c.
void skip_to_record() {
  do {
    if (next_frozen_char() == '#') {
      while (reader.c != '\n' && reader.c != EOF) next_frozen_char();
      if (reader.c == EOF) report_expected_char('\n');
    }
  } while (reader.c == '\n');
}

void expect_char(int expected) {
  if (reader.c != expected) report_expected_char(expected);
}

[[noreturn]] void report_premature_end() {
  report_error(1, 0, "%s", "premature end of frozen file");
  exit(EXIT_FAILURE);  // not reached: status 1 ends the run
}

// Makes room for size bytes, keeping the first kept ones.
void reserve_string(string_buffer* buffer, size_t size, size_t kept) {
  if (size <= buffer->size) return;
  if (kept == 0) {
    free(buffer->text);
    buffer->text = static_cast<char*>(alloc_or_die(size));
  } else {
    buffer->text = static_cast<char*>(realloc_or_die(buffer->text, size));
  }
  buffer->size = size;
}

// A length is only believed as far as the file bears it out: a corrupt count
// must not make the reader allocate what it claims.  In a regular file the
// bytes left are known, and a string that fits gets its buffer at once; from
// a pipe the buffer grows with the bytes that actually arrive.
void read_string_bytes(string_buffer* buffer, size_t wanted) {
  if (reader.file_size >= 0) {
    off_t at = ftello(reader.stream);
    if (at >= 0 && wanted > static_cast<uint64_t>(reader.file_size - at)) report_premature_end();
    reserve_string(buffer, wanted + 1, 0);
    if (fread(buffer->text, 1, wanted, reader.stream) != wanted) report_premature_end();
    return;
  }
  size_t have = 0;
  while (have < wanted) {
    size_t step = wanted - have;
    size_t most = have < 65536 ? 65536 : have;
    if (step > most) step = most;
    reserve_string(buffer, have + step + 1, have);
    size_t got = fread(buffer->text + have, 1, step, reader.stream);
    have += got;
    if (got != step) report_premature_end();
  }
}

// Reads exactly length bytes plus a terminating NUL into the buffer.
void read_frozen_string(string_buffer* buffer, int64_t length) {
  size_t wanted = static_cast<size_t>(length);
  if (wanted > 0) {
    read_string_bytes(buffer, wanted);
    for (size_t i = 0; i < wanted; ++i)
      if (buffer->text[i] == '\n') ++current_location.line;
  } else {
    reserve_string(buffer, 1, 0);
  }
  buffer->text[wanted] = '\0';
}

void read_version_record() {
  skip_to_record();
  expect_char('V');
  next_frozen_char();
  int64_t version = read_frozen_number(INT32_MAX);
  if (version > 1)
    report_error(63, 0, "frozen file version %d greater than max supported of 1",
                 static_cast<int>(version));
  if (version <= 0) report_error(1, 0, "%s", "ill-formed frozen file, version directive expected");
  expect_char('\n');
}

void replay_record(int letter, int64_t number1, int64_t number2) {
  switch (letter) {
    case 'C':
      set_comment_delimiters(reader.first.text, reader.second.text);
      break;
    case 'D':
      make_diversion(static_cast<int>(number1));
      if (number2 > 0) write_text(reader.second.text, static_cast<size_t>(number2));
      break;
    case 'F':
      install_builtin(reader.first.text, builtin_for_name(reader.second.text),
                      symbol_lookup_mode::push);
      break;
    case 'Q':
      set_quote_delimiters(reader.first.text, reader.second.text);
      break;
    case 'T':
      install_text_macro(reader.first.text, reader.second.text, symbol_lookup_mode::push);
      break;
  }
}

// One record after its letter, which is in reader.c.
void read_record() {
  int letter = reader.c;
  int64_t number1;
  next_frozen_char();
  if (letter == 'D' && reader.c == '-') {
    next_frozen_char();
    number1 = -read_frozen_number(static_cast<int64_t>(INT32_MAX) + 1);
  } else {
    number1 = read_frozen_number(INT32_MAX);
  }
  expect_char(',');
  next_frozen_char();
  int64_t number2 = read_frozen_number(INT32_MAX);
  expect_char('\n');

  // A D record has a single string, its text; the number is not a length.
  if (letter != 'D') read_frozen_string(&reader.first, number1);
  read_frozen_string(&reader.second, number2);
  next_frozen_char();
  expect_char('\n');
  replay_record(letter, number1, number2);
}

}  // namespace

void report_expected_char(int expected) {
  if (expected == '\n')
    report_error(1, 0, "%s", "expecting line feed in frozen file");
  else
    report_error(1, 0, "expecting character `%c' in frozen file", expected);
  exit(EXIT_FAILURE);  // not reached: status 1 ends the run
}

void load_frozen_state(const char* name) {
  reader.stream = search_include_path(name, nullptr);
  if (reader.stream == nullptr) report_error(1, errno, "cannot open %s", name);

  struct stat st;
  bool regular = fstat(fileno(reader.stream), &st) == 0 && S_ISREG(st.st_mode);
  reader.file_size = regular ? static_cast<int64_t>(st.st_size) : -1;
  current_location.file = name;
  current_location.line = 0;
  reader.line_pending = true;
  reader.first = {static_cast<char*>(alloc_or_die(initial_string_buffer)), initial_string_buffer};
  reader.second = {static_cast<char*>(alloc_or_die(initial_string_buffer)), initial_string_buffer};

  read_version_record();
  for (;;) {
    skip_to_record();
    if (reader.c == EOF) break;
    if (reader.c == 0 || strchr("CDFQT", reader.c) == nullptr)
      report_error(1, 0, "%s", "ill-formed frozen file");
    read_record();
  }

  free(reader.first.text);
  free(reader.second.text);
  reader.first = reader.second = {nullptr, 0};
  if (close_and_test_stream(reader.stream) != 0)
    report_error(1, errno, "%s", "unable to read frozen state");
  reader.stream = nullptr;
  current_location.file = "";
  current_location.line = 0;
}
