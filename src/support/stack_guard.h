// Stack guard: how much of the running thread's stack is left, so that deep
// recursion (nested macro calls) ends in a diagnostic instead of a crash.
#pragma once

#include <cstddef>

/// Lowest address the stack may reach before the guard trips; null: no guard.
extern char* stack_low_water;

/// Records the calling thread's stack: usable bytes below the caller's frame.
void stack_guard_init(size_t usable);

/// True when the stack is nearly used up.
inline bool stack_nearly_exhausted() {
  char probe;
  return stack_low_water && &probe < stack_low_water;
}
