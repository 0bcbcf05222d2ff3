// Process-wide settings of the command line; defaults live in settings.cc.
#pragma once

#include <string>

/// First -E: every report through the program's reporter fails the run.
extern bool fatal_warnings;
/// Second -E: status with which warnings and internal errors are reported.
extern int warning_severity;
/// -G: the extensions are switched off.
extern bool traditional;
/// -H: number of buckets of the symbol table; 0 stands for the default.
extern int hashsize;
/// Buckets of the symbol table when -H is absent or 0.
inline constexpr int default_hashsize = 509;
/// -L: deepest allowed nesting of macro calls; 0 or less means no limit.
extern int nesting_limit;
/// -P: builtins are defined with the prefix "qz_".
extern bool prefix_builtins;
/// -Q: the argument-count warnings of builtins are suppressed.
extern bool quiet;
/// -l: longest argument text shown in trace lines; 0 means no limit.
extern int trace_arg_limit;
/// -W: word syntax installed at start-up; empty means the default rule.
extern std::string word_regexp;
/// --warn-macro-sequence: pattern tested against new definitions.
extern bool warn_macro_sequence_given;      // false: option absent (no test)
extern bool warn_macro_sequence_has_value;  // false: given without "=REGEXP"
extern std::string warn_macro_sequence;
/// -s: sync lines are emitted (set when the deferred item is reached).
extern bool synclines;
/// -i: unbuffered output, interrupts ignored.
extern bool interactive;
/// --debugfile / -o: destination of debug output.
extern bool debug_file_given;
extern std::string debug_file_name;
/// -R: frozen state read at start-up.
extern bool reload_file_given;
extern std::string reload_file_name;
/// -F: frozen state written at the end.
extern bool freeze_file_given;
extern std::string freeze_file_name;
