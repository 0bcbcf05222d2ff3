// Stack guard.  The margin covers the deepest work done between two checks:
// a builtin's handler, a pattern compile, the report and the exit-time
// actions that run on top of the deepest call.  On a large stack it is a fair
// share of the stack rather than a few pages; a small one (the main thread
// under a low `ulimit -s`, or a run thread sized down to fit an address-space
// limit) keeps a quarter, so that every size has a guard and more stack never
// gives less room for nesting.
#include "support/stack_guard.h"

#include <pthread.h>

char* stack_low_water = nullptr;
char* stack_floor = nullptr;

namespace {

constexpr size_t kib = 1024;
constexpr size_t mib = 1024 * kib;
// No stack the program makes is larger; the main thread under an unlimited
// `ulimit -s` is held to the same.
constexpr size_t largest_stack = 1024 * mib;

}  // namespace

size_t stack_guard_margin(size_t usable) {
  // usable/4 up to 4 MiB, then 1 MiB, then usable/8 from 8 MiB: the room left
  // for nesting (3/4, then usable - 1 MiB, then 7/8) only grows with usable.
  size_t small = usable / 4 < mib ? usable / 4 : mib;
  return usable / 8 > small ? usable / 8 : small;
}

void stack_guard_init() {
  char* here = static_cast<char*>(__builtin_frame_address(0));
  // glibc derives the main thread's extent from its limit and the mappings
  // below it, and gives a created thread's exactly.
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  bool known = pthread_getattr_np(pthread_self(), &attr) == 0;
  if (known) {
    known = pthread_attr_getstack(&attr, &low, &size) == 0 && low && here > low;
    pthread_attr_destroy(&attr);
  }
  if (!known) {
    // Without the extent the guard cannot be placed: nesting is then bounded
    // only by the -L limit.
    stack_floor = stack_low_water = nullptr;
    return;
  }
  size_t usable = static_cast<size_t>(here - static_cast<char*>(low));
  if (usable > largest_stack) usable = largest_stack;
  stack_floor = here - usable;
  stack_low_water = stack_floor + stack_guard_margin(usable);
}
