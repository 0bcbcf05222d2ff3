// Include path: -I directories and QZPATH, and opening input files along them.
#pragma once

#include <cstdio>

/// Empties the include path.
void reset_include_path();
/// Appends a directory ("" stands for ".").
void append_include_dir(const char* name);
/// Appends the pieces of QZPATH.
void read_path_variable();
/// Opens for reading; refuses directories; marks close-on-exec.
FILE* open_input_checked(const char* name);
/// Opens along the path; *found (when given) receives a malloc'ed name or null.
FILE* search_include_path(const char* name, char** found);
