// Diagnostics: the one format of warnings and errors, exit statuses,
// allocation that never fails, and the exit-time checks of the standard streams.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#define QZ_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

/// First field of every diagnostic line.
extern const char* invocation_name;
/// Status the run ends with.
extern int exit_status;
/// Status for failures found while exiting, allocation failure and failed prints.
extern int exit_failure_status;

/// Sets invocation_name from argv[0] (the ".libs/lt-" rule).
void init_invocation_name(const char* argv0);

/// Reports at current_location (when its line is not 0); applies the -E rule.
void report_error(int status, int errnum, const char* format, ...) QZ_PRINTF(3, 4);
/// Reports at the given location (none when line is 0); applies the -E rule.
void report_error_at(int status, int errnum, const char* file, int line, const char* format, ...)
    QZ_PRINTF(5, 6);
/// Prints one diagnostic line without location; no -E rule.
void emit_diagnostic(int status, int errnum, const char* format, ...) QZ_PRINTF(3, 4);
/// Prints one diagnostic line with a location; no -E rule.
void emit_diagnostic_at(int status, int errnum, const char* file, int line, const char* format, ...)
    QZ_PRINTF(5, 6);

/// Internal errors: report with warning_severity, then abort (ends in the fault report).
[[noreturn]] void internal_error(const char* format, ...) QZ_PRINTF(1, 2);

/// Formats into a new malloc'ed text; null when formatting fails.
char* format_message(const char* format, va_list ap);
/// The system's text for an error number, or "Unknown error (%d)".
const char* describe_system_error(int errnum);

/// Reports "memory exhausted" and exits with exit_failure_status.
[[noreturn]] void memory_exhausted();
void* alloc_or_die(size_t n);
/// n bytes from the start of a page, for buffers the kernel reads into.  On
/// some processors its copy is several times slower where the destination
/// lies less than 32 bytes past the source modulo the page size, and the
/// source (the page cache, a pipe's pages) mostly starts at a page: a
/// buffer at a page start never falls in that window, one from malloc may.
/// Freed with free.
void* alloc_page_aligned_or_die(size_t n);
void* zalloc_or_die(size_t count, size_t size);
void* realloc_or_die(void* p, size_t n);
char* strdup_or_die(const char* s);
char* strndup_or_die(const char* s, size_t n);

/// Formatted print that ends the run when printing fails without a stream error.
int print_or_die(FILE* stream, const char* format, ...) QZ_PRINTF(2, 3);
int vprint_or_die(FILE* stream, const char* format, va_list ap);

/// Closes a stream; -1 when output was lost.
int close_and_test_stream(FILE* stream);
/// Exit-time action for standard input, output and error.
void close_standard_streams();

/// Writes the --version text.
void print_version(FILE* stream, const char* command, const char* package, const char* version,
                   const char* const* authors);

/// Installs the new-handler so standard containers end in memory_exhausted.
void install_allocation_failure_handler();
