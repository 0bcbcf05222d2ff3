#include "support/stack_guard.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>

namespace {

constexpr size_t kib = 1024;
constexpr size_t mib = 1024 * kib;

TEST(StackGuard, MarginByStackSize) {
  const struct {
    size_t usable, margin;
  } cases[] = {
      // A quarter on small stacks...
      {64 * kib, 16 * kib},
      {512 * kib, 128 * kib},
      {2 * mib, 512 * kib},
      // ...1 MiB in between...
      {4 * mib, mib},
      {6 * mib, mib},
      {8 * mib, mib},
      // ...an eighth on large ones.
      {16 * mib, 2 * mib},
      {1024 * mib, 128 * mib},
  };
  for (const auto& c : cases) EXPECT_EQ(stack_guard_margin(c.usable), c.margin) << c.usable;
}

// More stack never gives a smaller margin or less room for nesting.
TEST(StackGuard, MarginAndRoomGrowWithTheStack) {
  size_t last_margin = 0, last_room = 0;
  for (size_t usable = 16 * kib; usable <= 2048 * mib; usable += usable / 64 + 1) {
    size_t margin = stack_guard_margin(usable);
    ASSERT_LT(margin, usable);
    ASSERT_GE(margin, last_margin) << usable;
    ASSERT_GE(usable - margin, last_room) << usable;
    last_margin = margin;
    last_room = usable - margin;
  }
}

struct descent {
  int depth;
  size_t left_at_trip;
};

// Recurses until the guard trips; each level holds a frame the compiler
// cannot drop.
int descend(descent* d) {
  volatile char frame[512];
  frame[0] = static_cast<char>(d->depth);
  if (stack_nearly_exhausted()) {
    d->left_at_trip = stack_bytes_left();
    return frame[0];
  }
  ++d->depth;
  return descend(d) + frame[0];
}

void* guarded_descent(void* p) {
  stack_guard_init();
  descend(static_cast<descent*>(p));
  return nullptr;
}

// On a thread of each size the guard trips before the stack ends, with at
// least most of the margin left, and deeper on a larger stack.
TEST(StackGuard, TripsBeforeTheEndOfEverySmallStack) {
#if defined(__SANITIZE_THREAD__)
  // Its runtime keeps state on the threads' stacks and grows their frames
  // unevenly, so the depths and margins measured here do not apply.
  GTEST_SKIP() << "not measured under ThreadSanitizer";
#endif
  char* saved_low_water = stack_low_water;
  char* saved_floor = stack_floor;
  int last_depth = 0;
  for (size_t size : {128 * kib, 256 * kib, 512 * kib, 2 * mib}) {
    SCOPED_TRACE(size);
    pthread_attr_t attr;
    pthread_t thread;
    descent d = {0, 0};
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, size), 0);
    ASSERT_EQ(pthread_create(&thread, &attr, guarded_descent, &d), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_GT(d.depth, last_depth);
    EXPECT_GE(d.left_at_trip, stack_guard_margin(size) * 3 / 4);
    EXPECT_LE(d.left_at_trip, stack_guard_margin(size) + 4 * kib);
    last_depth = d.depth;
  }
  stack_low_water = saved_low_water;
  stack_floor = saved_floor;
}

}  // namespace
