// File routines shared by every module that opens files: unique names, safe
// opening, close-on-exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

/// What __gen_tempname creates: a file (0600) or a directory (0700).
enum class tempname_kind { file, directory };

/// Replaces the six final X's of tmpl and creates the file (descriptor) or directory (0); -1 on
/// failure.
int __gen_tempname(char* tmpl, tempname_kind kind);
/// The value __gen_tempname starts its attempts from, given the one it kept
/// from its last call: mixed from the time, the process id and the kernel's
/// random bits, so that equal arguments give different values.
uint64_t tempname_next_value(uint64_t kept, const struct timespec& now, pid_t pid);
/// Opens a stream that never takes descriptor 0, 1 or 2.
FILE* open_stream_safe(const char* path, const char* mode);
/// Moves a descriptor of 0, 1 or 2 to the lowest free one from 3 up.
int move_descriptor_up(int fd);
/// Sets or clears close-on-exec; 0 or -1.
int set_close_on_exec(int fd, bool on);
