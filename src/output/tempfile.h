// Temporary files: the private temporary directory, the registry of its
// files and descriptors, cleanup at exit and on fatal signals.
#pragma once

#include <cstdio>

#include "support/file_ops.h"

/// A private temporary directory and the registry of its files.
struct temp_directory;

/// Makes a private directory PREFIX+6 characters; null after printing why.
temp_directory* make_temp_directory(const char* prefix, const char* parent, bool verbose);
/// Full path of a temporary directory.
const char* temp_directory_path(const temp_directory* dir);
/// Registers a file inside the directory before it is created.
void note_temp_file(temp_directory* dir, const char* path);
/// Unregisters a file.
void forget_temp_file(temp_directory* dir, const char* path);
/// Deletes and unregisters a file; 0 or -1 after a reported failure.
int remove_temp_file(temp_directory* dir, const char* path);
/// Deletes every registered file and the directory; 0 or -1.
int remove_temp_directory(temp_directory* dir);
/// Opens a stream with the fatal signals held and records its descriptor.
FILE* open_temp_stream(const char* path, const char* mode);
/// Closes a stream opened by open_temp_stream; 0 or -1.
int close_temp_stream(FILE* stream);

/// Runs an action when a fatal signal arrives, before the signal ends the process.
void add_fatal_signal_action(void (*action)());
/// Runs the registered actions now; for a signal handler that ends the process itself.
void run_fatal_signal_actions();
/// Blocks the handled fatal signals while the registry changes.
void hold_fatal_signals();
/// Unblocks them again; a signal that arrived meanwhile is delivered now.
void release_fatal_signals();
