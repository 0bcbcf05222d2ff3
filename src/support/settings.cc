// The settings of the command line with their defaults, on one screen.
#include "support/settings.h"

// Defines the storage behind the extern declarations, each variable starting at the value that
// stands when its option is absent.
bool fatal_warnings = false;
int warning_severity = 0;
bool traditional = false;
int hashsize = default_hashsize;
int nesting_limit = 1024;
bool prefix_builtins = false;
bool quiet = false;
int trace_arg_limit = 0;
std::string word_regexp;
bool warn_macro_sequence_given = false;
bool warn_macro_sequence_has_value = false;
std::string warn_macro_sequence;
bool synclines = false;
bool interactive = false;
// An empty name cannot tell an absent option from an empty argument, so the flag records that
// separately.
bool debug_file_given = false;
std::string debug_file_name;
bool reload_file_given = false;
std::string reload_file_name;
bool freeze_file_given = false;
std::string freeze_file_name;
