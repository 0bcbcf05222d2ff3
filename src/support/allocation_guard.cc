// The program's allocator entry points, in front of the C library's.
//
// Defining malloc, calloc and realloc replaces them for the whole process,
// the C and C++ libraries included (the C library supports replacement by
// symbol interposition); these delegate to the library's own allocator
// through its exported __libc_ entry points, so free and the rest work on
// the same heap unchanged.  Sanitizer builds keep the sanitizer's allocator.
#include "support/allocation_guard.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>

#include "support/diagnostics.h"

bool allocation_failure_is_fatal = false;
bool (*allocation_failure_hook)(size_t) = nullptr;
size_t allocation_budget = SIZE_MAX;
size_t allocation_spent = 0;
void (*allocation_over_budget)() = nullptr;

fatal_allocation_scope::~fatal_allocation_scope() {
  allocation_failure_is_fatal = saved;
  allocation_budget = saved_budget;
  allocation_spent = saved_spent;
  allocation_over_budget = saved_over_budget;
}

void* map_memory(size_t bytes) {
  if (allocation_refused(bytes)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

int start_thread(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg) {
  // Counted as one allocation of no size: a size limit of the hook is for
  // what the program believes it was told, not for a thread's stack.
  if (allocation_refused(0)) return EAGAIN;
  return pthread_create(thread, attr, run, arg);
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
void watch_mapping_for_leaks(const void* p, size_t bytes) {
  __lsan_register_root_region(p, bytes);
}
void unwatch_mapping_for_leaks(const void* p, size_t bytes) {
  __lsan_unregister_root_region(p, bytes);
}
#else
void watch_mapping_for_leaks(const void*, size_t) {}
void unwatch_mapping_for_leaks(const void*, size_t) {}
#endif

#if QZ_ALLOCATION_GUARD

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

bool hook_says_fail(size_t size) {
  if (allocation_failure_is_fatal) {
    allocation_spent = allocation_spent > SIZE_MAX - size ? SIZE_MAX : allocation_spent + size;
    if (allocation_spent > allocation_budget) {
      if (allocation_over_budget) {
        // The report itself may allocate.
        void (*report)() = allocation_over_budget;
        allocation_over_budget = nullptr;
        allocation_failure_is_fatal = false;
        report();
      }
      errno = ENOMEM;
      return true;
    }
  }
  if (!allocation_failure_hook || !allocation_failure_hook(size)) return false;
  errno = ENOMEM;
  return true;
}

void* checked(void* p, size_t size) {
  if (!p && size && allocation_failure_is_fatal) {
    allocation_failure_is_fatal = false;  // the report itself may allocate
    memory_exhausted();
  }
  return p;
}

}  // namespace

bool allocation_refused(size_t size) {
  if (!hook_says_fail(size)) return false;
  checked(nullptr, size);  // ends the run where failures are fatal
  return true;
}

extern "C" {

void* malloc(size_t size) {
  return checked(hook_says_fail(size) ? nullptr : __libc_malloc(size), size);
}

void* calloc(size_t count, size_t size) {
  return checked(hook_says_fail(count * size) ? nullptr : __libc_calloc(count, size),
                 count && size);
}

void* realloc(void* p, size_t size) {
  return checked(hook_says_fail(size) ? nullptr : __libc_realloc(p, size), size);
}

void* memalign(size_t alignment, size_t size) {
  return checked(hook_says_fail(size) ? nullptr : __libc_memalign(alignment, size), size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"

#else

bool allocation_refused(size_t) {
  return false;
}

#endif
