// Allocation guard: the program's malloc, calloc and realloc, which every
// allocation goes through (operator new and the C library's own included),
// so that a failure inside the pattern engine ends the run cleanly.
#pragma once

#include <cstddef>

/// While true, a failed allocation ends the run with "memory exhausted" from
/// inside the allocator instead of returning null.  Set around calls into the
/// pattern engine, whose own recovery from a failed allocation can free a
/// block twice.
extern bool allocation_failure_is_fatal;

/// Test hook: when set, called with the size before every allocation; true
/// makes that allocation fail as exhausted memory would.  Null in the program.
extern bool (*allocation_failure_hook)(size_t size);

/// Sets allocation_failure_is_fatal for the lifetime of the object.
struct fatal_allocation_scope {
  bool saved;
  fatal_allocation_scope() : saved(allocation_failure_is_fatal) {
    allocation_failure_is_fatal = true;
  }
  ~fatal_allocation_scope() { allocation_failure_is_fatal = saved; }
};
