// Command line: the options of qz, the items deferred to after start-up, and
// the help text.
#pragma once

#include <cstddef>
#include <cstdio>

#include "support/option_parser.h"

/// Where users send bug reports (help text and the fault report); set when
/// qz is built.
extern const char* const bug_report_address;

/// Codes of the long options that have no short form.
enum : int {
  code_debugfile = 128,
  code_diversions,
  code_warn_macro_sequence,
  code_help,
  code_version,
};

/// The short options of qz, in the parser's notation.
extern const char* const command_line_short_options;
/// The long options of qz and their number.
extern const long_option command_line_long_options[];
extern const size_t command_line_long_option_count;

/// Codes of deferred items besides the option letters D, U, s and t.
enum : int { deferred_operand = 1 };

/// An option or operand carried out after start-up, in command-line order.
struct deferred_argument {
  deferred_argument* next;
  int code;              // deferred_operand, or 'D', 'U', 's', 't'
  const char* argument;  // points into argv; null for -s
};

/// What parsing leaves for the rest of the run.
struct command_line {
  deferred_argument* deferred = nullptr;  // first item; each one malloc'ed
  int operands_after_dashes = 0;          // index in argv of the first word after "--"
};

/// Applies the options to the settings and builds the deferred list.
/// Usage errors exit with status 1; --help and --version exit with 0.
void parse_command_line(int argc, char** argv, command_line* out);

/// Leading blanks, one sign, digits up to the first non-digit; never fails.
int parse_lenient_decimal(const char* text);

/// Writes the --help text, showing the nesting limit in force.
void print_help(FILE* stream);
