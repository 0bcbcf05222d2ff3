// Allocation guard: the program's malloc, calloc and realloc, which every
// allocation goes through (operator new and the C library's own included),
// so that a failure inside the pattern engine ends the run cleanly.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Sanitizer builds keep the sanitizer's allocator (GCC names the address
// sanitizer with a macro, clang with a feature test).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_ALLOCATION_GUARD 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define QZ_ALLOCATION_GUARD 0
#endif
#endif
#ifndef QZ_ALLOCATION_GUARD
#define QZ_ALLOCATION_GUARD 1
#endif

/// While true, a failed allocation ends the run with "memory exhausted" from
/// inside the allocator instead of returning null.  Set around calls into the
/// pattern engine, whose own recovery from a failed allocation can free a
/// block twice.
extern bool allocation_failure_is_fatal;

/// Test hook: when set, called with the size before every allocation; true
/// makes that allocation fail as exhausted memory would.  Null in the program.
extern bool (*allocation_failure_hook)(size_t size);

/// Bytes the allocations of the current fatal scope may ask for in all (freed
/// ones count too), and have asked for so far; past the budget an
/// allocation fails, and so ends the run.
extern size_t allocation_budget;
extern size_t allocation_spent;

/// Called instead of reporting exhausted memory when the budget, not the
/// system, refuses an allocation of the current fatal scope (null: memory
/// exhausted); it must end the run.  The budget then stands for work, not
/// for memory: a search that allocates as it goes is stopped as too costly.
extern void (*allocation_over_budget)();

/// Whether an allocation of size bytes made without malloc (a mapping of its
/// own) is to fail: what malloc would decide about it under the hook and
/// the budget.
bool allocation_refused(size_t size);

/// A private anonymous read-write mapping of bytes, or MAP_FAILED with errno
/// ENOMEM: every mapping of the program goes through here, so that the hook
/// and the budget can refuse it as they refuse malloc.
void* map_memory(size_t bytes);
/// pthread_create, refused (EAGAIN) by the hook as an allocation would be:
/// every thread the program starts has a way on without it, which the
/// allocation-failure test then takes.
int start_thread(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg);

/// A mapping of the program's own that holds pointers to allocated blocks
/// (the symbol index, the symbol pool): the leak checker of a sanitizer
/// build must scan it, as it scans the heap, or it reports those blocks as
/// leaked.  Nothing in other builds.
void watch_mapping_for_leaks(const void* p, size_t bytes);
/// Before such a mapping is unmapped.
void unwatch_mapping_for_leaks(const void* p, size_t bytes);

/// Sets allocation_failure_is_fatal, with a budget (and what ends the run
/// when it is spent), for the lifetime of the object.
struct fatal_allocation_scope {
  bool saved;
  size_t saved_budget, saved_spent;
  void (*saved_over_budget)();
  explicit fatal_allocation_scope(size_t budget = SIZE_MAX, void (*over_budget)() = nullptr)
      : saved(allocation_failure_is_fatal),
        saved_budget(allocation_budget),
        saved_spent(allocation_spent),
        saved_over_budget(allocation_over_budget) {
    allocation_failure_is_fatal = true;
    allocation_budget = budget;
    allocation_spent = 0;
    allocation_over_budget = over_budget;
  }
  ~fatal_allocation_scope();
};
