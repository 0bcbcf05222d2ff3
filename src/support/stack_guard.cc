// Stack guard.  The margin covers the deepest work done between two checks
// (a builtin's handler, a pattern compile), so it is a fair share of the
// stack rather than a few pages.
#include "support/stack_guard.h"

char* stack_low_water = nullptr;

void stack_guard_init(size_t usable) {
  char here;
  size_t margin = usable / 8;
  if (margin < (size_t{1} << 20)) margin = size_t{1} << 20;
  stack_low_water = usable > 2 * margin ? &here - (usable - margin) : nullptr;
}
