#include "support/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "support/allocation_guard.h"

void advise_large_pages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void* map_large_pages(size_t bytes) {
  if (bytes > SIZE_MAX - large_page_bytes) return MAP_FAILED;
  // Map a large page more than asked and give back what lies before the
  // first boundary and after the range from there.
  const size_t mapped = bytes + large_page_bytes;
  void* p = map_memory(mapped);
  if (p == MAP_FAILED) return p;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + large_page_bytes - 1) & ~(large_page_bytes - 1);
  if (aligned > start) munmap(p, aligned - start);
  const uintptr_t tail = aligned + bytes;
  if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  advise_large_pages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<void*>(aligned);
}
