// Diagnostics and exit status.  Every message the user sees on standard error
// comes through emit_diagnostic_at or emit_diagnostic; the reporters above
// them add the input location and the -E rule.
#include "support/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/location.h"
#include "support/settings.h"
#include "support/standard_input.h"
#include "support/stdio_buffer.h"

// Turns printf-style calls into one-line messages on standard error and carries the exit status
// with them. The report functions format the text first, pick up the location and pass it to the
// emit functions, which both end in emit_line; a nonzero status ends the run there. The allocation
// wrappers and the new-handler meet in memory_exhausted, which goes straight to emit_diagnostic
// and so needs no heap text of its own. At exit, the standard streams are closed in a fixed order,
// with standard error last so that failures of the other two can still be printed.
const char* invocation_name = "qz";
int exit_status = 0;
int exit_failure_status = 1;
location current_location = {"", 0};

// ===========================================================================
// Program name

void init_invocation_name(const char* argv0) {
  // The name is kept as a pointer into argv0, not a copy, so that string must live as long as
  // messages are printed. "/b/.libs/lt-qz" becomes "qz", while "/usr/bin/qz" stays whole.
  const char* slash = strrchr(argv0, '/');
  const char* base = slash ? slash + 1 : argv0;
  // Uninstalled libtool wrappers run the real binary from .libs/, named lt-NAME.
  if (base - argv0 >= 7 && strncmp(base - 7, "/.libs/", 7) == 0) {
    if (strncmp(base, "lt-", 3) == 0) base += 3;
    invocation_name = base;
    return;
  }
  invocation_name = argv0;
}

// ===========================================================================
// Line layout

const char* describe_system_error(int errnum) {
  // Shared by all calls: a second unknown number overwrites the text returned for the first.
  static char unknown[64];
  const char* text = strerror(errnum);
  // The C library's own wording for unknown numbers is replaced, so that 4000 reads "Unknown error
  // (4000)" whatever form strerror gives it.
  if (!text || !*text || strncmp(text, "Unknown error", 13) == 0) {
    snprintf(unknown, sizeof unknown, "Unknown error (%d)", errnum);
    return unknown;
  }
  return text;
}

static void emit_line(int status, int errnum, const char* file, int line, const char* format,
                      va_list ap) {
  // Output already produced goes out first, so that it comes before the message where both streams
  // share a terminal or file.
  fflush(stdout);
  if (file)
    fprintf(stderr, "%s:%s:%d: ", invocation_name, file, line);
  else
    fprintf(stderr, "%s: ", invocation_name);
  vfprintf(stderr, format, ap);
  if (errnum != 0) fprintf(stderr, ": %s", describe_system_error(errnum));
  putc('\n', stderr);
  fflush(stderr);
  // With a nonzero status nothing after this call runs in any caller; with 0 the message is only a
  // warning and control returns.
  if (status != 0) exit(status);
}

void emit_diagnostic(int status, int errnum, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  emit_line(status, errnum, nullptr, 0, format, ap);
  va_end(ap);
}

void emit_diagnostic_at(int status, int errnum, const char* file, int line, const char* format,
                        ...) {
  va_list ap;
  va_start(ap, format);
  emit_line(status, errnum, file, line, format, ap);
  va_end(ap);
}

// ===========================================================================
// The program's reporter

char* format_message(const char* format, va_list ap) {
  // The measuring pass uses up the argument list it is given, so it works on a copy and leaves ap
  // for the pass that writes. A two-character result gives n = 2 and a block of 3 bytes, the last
  // for the terminator.
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return nullptr;
  char* text = static_cast<char*>(alloc_or_die(static_cast<size_t>(n) + 1));
  vsnprintf(text, static_cast<size_t>(n) + 1, format, ap);
  return text;
}

static void report_formatted(int status, int errnum, const char* file, int line, const char* format,
                             va_list ap) {
  // A file or a command that could not be opened for lack of memory is
  // exhausted memory like any other, not an error the run may go past.
  if (errnum == ENOMEM) memory_exhausted();
  char* text = format_message(format, ap);
  if (!text) {
    // errno now says why formatting failed (EOVERFLOW for a text past INT_MAX).
    emit_diagnostic(0, errno, "%s", "unable to display error message");
    abort();
  }
  // Passed as data so that a "%" in a macro name prints unchanged.
  if (line != 0)
    emit_diagnostic_at(status, errnum, file, line, "%s", text);
  else
    emit_diagnostic(status, errnum, "%s", text);
  // Reached only when status is 0, since any other status has exited by now. The caller's text is
  // freed, and fatal_warnings then raises a clean exit status to 1 but leaves one already set.
  free(text);
  if (fatal_warnings && exit_status == 0) exit_status = 1;
}

void report_error(int status, int errnum, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  report_formatted(status, errnum, current_location.file, current_location.line, format, ap);
  va_end(ap);
}

void report_error_at(int status, int errnum, const char* file, int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  report_formatted(status, errnum, file, line, format, ap);
  va_end(ap);
}

void internal_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // If warning_severity is nonzero this call exits, and the abort below is not reached.
  report_formatted(warning_severity, 0, current_location.file, current_location.line, format, ap);
  va_end(ap);
  abort();
}

// ===========================================================================
// Allocation that never fails

void memory_exhausted() {
  emit_diagnostic(exit_failure_status, 0, "%s", "memory exhausted");
  exit(exit_failure_status);  // not reached unless exit_failure_status is 0
}

void* alloc_or_die(size_t n) {
  void* p = malloc(n);
  // malloc(0) may return null, which is no failure, so callers asking for 0 bytes must accept a
  // null result.
  if (!p && n) memory_exhausted();
  return p;
}

void* alloc_page_aligned_or_die(size_t n) {
  static const size_t page = [] {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<size_t>(size) : size_t{4096};
  }();
  void* p = nullptr;
  // posix_memalign returns its error instead of setting errno. A request for 0 bytes is raised to
  // 1 so that it yields a real block.
  if (posix_memalign(&p, page, n ? n : 1) != 0) memory_exhausted();
  return p;
}

void* zalloc_or_die(size_t count, size_t size) {
  // Dividing avoids computing a product that could wrap; size is tested first because it is the
  // divisor.
  if (size && count > SIZE_MAX / size) memory_exhausted();
  void* p = calloc(count, size);
  if (!p && count && size) memory_exhausted();
  return p;
}

void* realloc_or_die(void* p, size_t n) {
  void* q = realloc(p, n);
  if (!q && n) memory_exhausted();
  return q;
}

char* strdup_or_die(const char* s) {
  return strndup_or_die(s, strlen(s));
}

char* strndup_or_die(const char* s, size_t n) {
  // strnlen stops at n, so s needs no terminator within its first n bytes: "hello" with n = 3
  // gives "hel".
  size_t len = strnlen(s, n);
  char* p = static_cast<char*>(alloc_or_die(len + 1));
  memcpy(p, s, len);
  p[len] = '\0';
  return p;
}

static void new_handler_exhausted() {
  // operator new calls its handler again each time the handler returns, so this one must not
  // return.
  memory_exhausted();
}

void install_allocation_failure_handler() {
  std::set_new_handler(new_handler_exhausted);
}

// ===========================================================================
// Printing and closing

int vprint_or_die(FILE* stream, const char* format, va_list ap) {
  int n = vfprintf(stream, format, ap);
  // A stream error is left alone here because it stays set on the stream, where
  // close_and_test_stream finds it at the end.
  if (n < 0 && !ferror(stream))
    emit_diagnostic(exit_failure_status, errno, "%s", "cannot perform formatted output");
  return n;
}

int print_or_die(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vprint_or_die(stream, format, ap);
  va_end(ap);
  return n;
}

int close_and_test_stream(FILE* stream) {
  // Both facts must be read before fclose, after which the stream may not be touched.
  bool some_pending = stdio_may_have_pending_output(stream);
  bool prev_fail = ferror(stream) != 0;
  bool fclose_fail = fclose(stream) != 0;
  // EBADF with nothing pending means the descriptor was already closed and no output was lost, so
  // it passes. An earlier error with a successful fclose has no known cause left, hence errno 0
  // and a message without system text.
  if (prev_fail || (fclose_fail && (some_pending || errno != EBADF))) {
    if (!fclose_fail) errno = 0;
    return -1;
  }
  return 0;
}

void close_standard_streams() {
  bool input_failed = false;
  // Give back read-ahead so a parent reading the same descriptor resumes
  // just after what was consumed; flushing a seekable input stream does that.
  bool read_ahead = stdio_may_have_read_ahead(stdin);
  // The lseek only probes: on a pipe it fails and the flush is skipped.
  if (read_ahead && lseek(fileno(stdin), 0, SEEK_CUR) != -1 && fflush(stdin) != 0)
    input_failed = true;
  if (close_and_test_stream(stdin) != 0) input_failed = true;
  if (standard_input_failed()) {
    input_failed = true;
    errno = 0;
  }
  // An input failure is reported now but ends the process only at the last line, so that standard
  // output is still flushed and checked.
  if (input_failed) emit_diagnostic(0, errno, "%s", "error closing file");
  if (close_and_test_stream(stdout) != 0) {
    emit_diagnostic(0, errno, "%s", "write error");
    // _exit runs no further exit handlers and flushes no streams.
    _exit(exit_failure_status);
  }
  if (close_and_test_stream(stderr) != 0) _exit(exit_failure_status);
  if (input_failed) _exit(exit_failure_status);
}

// ===========================================================================
// Version text

void print_version(FILE* stream, const char* command, const char* package, const char* version,
                   const char* const* authors) {
  if (command)
    fprintf(stream, "%s (%s) %s\n", command, package, version);
  else
    fprintf(stream, "%s %s\n", package, version);
  fputs("Copyright (C) 2026 The qz developers.", stream);
  fputs(
      "\nLicense: MIT <https://spdx.org/licenses/MIT.html>: use, copy, modify and\n"
      "distribute this software freely, provided this notice is kept.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n"
      "\n",
      stream);
  // authors must end with a null pointer, which is what stops the count.
  size_t n = 0;
  while (authors[n]) ++n;
  const char* a[10];
  for (size_t i = 0; i < 10; ++i) a[i] = i < n ? authors[i] : nullptr;
  switch (n) {
    case 0:
      break;
    case 1:
      fprintf(stream, "Written by %s.\n", a[0]);
      break;
    case 2:
      fprintf(stream, "Written by %s and %s.\n", a[0], a[1]);
      break;
    case 3:
      fprintf(stream, "Written by %s, %s, and %s.\n", a[0], a[1], a[2]);
      break;
    case 4:
      fprintf(stream, "Written by %s, %s, %s,\nand %s.\n", a[0], a[1], a[2], a[3]);
      break;
    case 5:
      fprintf(stream, "Written by %s, %s, %s,\n%s, and %s.\n", a[0], a[1], a[2], a[3], a[4]);
      break;
    case 6:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, and %s.\n", a[0], a[1], a[2], a[3], a[4],
              a[5]);
      break;
    case 7:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, %s, and %s.\n", a[0], a[1], a[2], a[3], a[4],
              a[5], a[6]);
      break;
    case 8:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, %s, %s,\nand %s.\n", a[0], a[1], a[2], a[3],
              a[4], a[5], a[6], a[7]);
      break;
    case 9:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, and %s.\n", a[0], a[1], a[2],
              a[3], a[4], a[5], a[6], a[7], a[8]);
      break;
    // Ten or more authors print as the first nine and "others".
    default:
      fprintf(stream, "Written by %s, %s, %s,\n%s, %s, %s, %s,\n%s, %s, and others.\n", a[0], a[1],
              a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
      break;
  }
}
