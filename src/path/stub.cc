#pragma GCC diagnostic ignored "-Wunused-parameter"
// Placeholder definitions so the program links while this module is being written.
// Delete this file when the module is implemented.
#include "path/include_path.h"
#include <cstdlib>
void reset_include_path() { abort(); }
void append_include_dir(const char* name) { abort(); }
void read_path_variable() { abort(); }
FILE* open_input_checked(const char* name) { abort(); }
FILE* search_include_path(const char* name, char** found) { abort(); }
