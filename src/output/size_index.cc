// The index of diversions held in memory, by size: when the memory budget
// is exceeded, the largest one is found at the top of a binary heap instead
// of by a walk of the whole table, which made every new diversion past the
// budget cost time linear in the number of diversions.
//
// The heap holds every record in memory except the current one, whose
// length is stale while it is being written.  Each record knows its slot
// (1-based, 0 when not indexed), so a record leaves the heap from anywhere
// in logarithmic time.  The order is that of the walk it replaces: more
// bytes first, and among records of the same size the lowest number.
#include <cstddef>
#include <cstdlib>

#include "output/output_internal.h"
#include "support/diagnostics.h"

namespace {

bool ranks_before(const diversion* a, const diversion* b) {
  if (a->length != b->length) return a->length > b->length;
  return a->number < b->number;
}

void place(size_t slot, diversion* d) {
  diversions.size_heap[slot - 1] = d;
  d->heap_slot = slot;
}

diversion* at(size_t slot) {
  return diversions.size_heap[slot - 1];
}

void sift_up(size_t slot, diversion* d) {
  while (slot > 1 && ranks_before(d, at(slot / 2))) {
    place(slot, at(slot / 2));
    slot /= 2;
  }
  place(slot, d);
}

void sift_down(size_t slot, diversion* d) {
  size_t count = diversions.size_heap_count;
  for (;;) {
    size_t child = 2 * slot;
    if (child > count) break;
    if (child < count && ranks_before(at(child + 1), at(child))) ++child;
    if (!ranks_before(at(child), d)) break;
    place(slot, at(child));
    slot = child;
  }
  place(slot, d);
}

}  // namespace

void add_to_size_index(diversion* d) {
  if (diversions.size_heap_count == diversions.size_heap_capacity) {
    size_t capacity = diversions.size_heap_capacity * 2 + 64;
    diversions.size_heap = static_cast<diversion**>(
        realloc_or_die(diversions.size_heap, capacity * sizeof(diversion*)));
    diversions.size_heap_capacity = capacity;
  }
  sift_up(++diversions.size_heap_count, d);
}

void remove_from_size_index(diversion* d) {
  size_t slot = d->heap_slot;
  if (slot == 0) return;
  d->heap_slot = 0;
  diversion* last = at(diversions.size_heap_count--);
  if (last == d) return;
  // The last record fills the gap, then moves whichever way its rank says.
  if (slot > 1 && ranks_before(last, at(slot / 2)))
    sift_up(slot, last);
  else
    sift_down(slot, last);
}

diversion* largest_in_size_index() {
  return diversions.size_heap_count ? at(1) : nullptr;
}

void clear_size_index() {
  free(diversions.size_heap);
  diversions.size_heap = nullptr;
  diversions.size_heap_count = 0;
  diversions.size_heap_capacity = 0;
}
