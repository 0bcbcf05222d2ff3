// Stack guard: how much of the running thread's stack is left, so that deep
// recursion (nested macro calls, nested parentheses in eval) ends in a
// diagnostic instead of a crash, whatever the size of the stack.
#pragma once

#include <cstddef>

/// Lowest address nested calls may reach before the guard trips; null: none yet.
extern char* stack_low_water;
/// Lowest usable address of the running thread's stack; null: not known.
extern char* stack_floor;

/// Records the calling thread's stack (its whole extent, up to a 1 GiB cap)
/// and sets the guard for nesting below the caller's frame.
void stack_guard_init();

/// The share of USABLE stack bytes kept back for the work done between two
/// checks of the guard; what is left is the room for nesting.
size_t stack_guard_margin(size_t usable);

/// True when the stack is nearly used up.
inline bool stack_nearly_exhausted() {
  char probe;
  return stack_low_water && &probe < stack_low_water;
}

/// Bytes of stack left below the caller's frame; a large value when unknown.
inline size_t stack_bytes_left() {
  char probe;
  if (!stack_floor) return static_cast<size_t>(-1);
  return &probe > stack_floor ? static_cast<size_t>(&probe - stack_floor) : 0;
}
