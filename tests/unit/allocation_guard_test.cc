#include "support/allocation_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Sanitizer builds keep the sanitizer's allocator: nothing to test there.
#if QZ_ALLOCATION_GUARD

namespace {

void* volatile sink;

// Called through a volatile pointer, malloc is opaque to the compiler, which
// otherwise moves the stores to the guard's state across it.
void* (*volatile allocate)(size_t) = malloc;

void allocate_and_free(size_t n) {
  sink = allocate(n);
  free(sink);
}

bool always_fail(size_t) {
  return true;
}

// Outside a fatal scope a failed allocation is the caller's to handle; inside
// one it ends the run, whether the hook refuses it or the budget is spent.
TEST(AllocationGuardDeathTest, FailuresEndTheRunOnlyInsideAFatalScope) {
  allocation_failure_hook = always_fail;
  sink = allocate(64);
  allocation_failure_hook = nullptr;
  EXPECT_EQ(sink, nullptr);

  EXPECT_EXIT(
      {
        allocation_failure_hook = always_fail;
        fatal_allocation_scope engine;
        sink = allocate(64);
        _exit(0);
      },
      testing::ExitedWithCode(1), "memory exhausted");
  EXPECT_EXIT(
      {
        fatal_allocation_scope engine(100);
        for (int i = 0; i < 3; ++i) allocate_and_free(40);  // 120 bytes asked for in all
        _exit(0);
      },
      testing::ExitedWithCode(1), "memory exhausted");
  {
    fatal_allocation_scope engine(100);
    allocate_and_free(40);
    allocate_and_free(40);
  }
  EXPECT_EQ(allocation_spent, 0u);  // the scope's count is its own
}

}  // namespace

#endif
