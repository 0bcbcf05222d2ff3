// Command-line option parser: grouped short options, long options with
// unambiguous prefixes, and non-option words handed back in order.
#pragma once

#include <cstddef>
#include <string>

/// Whether a long option takes an argument.
enum class option_argument { none, required, optional };

/// One row of a long-option table.
struct long_option {
  const char* name;          // without the leading "--"
  option_argument argument;  // none, required, or optional ("--name=value" only)
  int code;                  // returned by next_option when the option is found
};

/// Codes next_option returns besides option letters and long-option codes.
enum : int {
  option_done = -1,    // no more options; operands after "--" start at index
  option_operand = 1,  // a non-option word, in argument
  option_error = '?'   // a usage error, described in error
};

/// The state of one pass over an argument vector.
struct option_parser {
  int argc = 0;
  char* const* argv = nullptr;
  const char* short_options = "";  // letters; ":" after one: required, "::" optional
  const long_option* long_options = nullptr;
  size_t long_option_count = 0;
  bool posixly_correct = false;    // selects the "illegal option" wording
  int index = 1;                   // next word of argv to look at
  const char* group = nullptr;     // rest of a short-option group being read
  const char* argument = nullptr;  // the option's argument or the operand; null if none
  std::string error;               // whole message lines for option_error
};

/// Prepares a pass over argv; a leading "-" of short_options is skipped.
void init_option_parser(option_parser* p, int argc, char* const* argv, const char* short_options,
                        const long_option* long_options, size_t long_option_count,
                        bool posixly_correct);
/// Reads the next option or operand; never prints.
int next_option(option_parser* p);
