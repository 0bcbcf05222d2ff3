// Growable arenas.  Chunks are linked newest first; the growing object always
// lies in the newest chunk, so finishing, shrinking and appending touch only
// that chunk, and releasing walks back from it.
#include "support/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "support/allocation_guard.h"
#include "support/copy_bytes.h"
#include "support/diagnostics.h"
#include "support/large_pages.h"

namespace {

constexpr uintptr_t object_alignment = 16;

// An arena that cannot grow has its own documented line, unlike every other
// failed allocation: "memory exhausted" without the program name.  It goes
// out in one write to descriptor 2, which needs no memory and no stdio state;
// exit still runs the exit-time actions (temporary files, stream checks).
[[noreturn]] void arena_exhausted() {
  static const char text[] = "memory exhausted\n";
  ssize_t ignored = write(2, text, sizeof text - 1);
  (void)ignored;
  exit(exit_failure_status);
}

char* align_up(char* p, char* limit) {
  uintptr_t v = (reinterpret_cast<uintptr_t>(p) + object_alignment - 1) & ~(object_alignment - 1);
  char* q = reinterpret_cast<char*>(v);
  return q > limit ? limit : q;
}

// A chunk of mapped_chunk_bytes and more is a mapping of its own, which
// holds one long object (a quoted string of megabytes, a long expansion)
// written from end to end: it grows where it is or moves without a copy
// (mremap), and gets large pages.  Whether a chunk is mapped follows from
// its size alone.
size_t chunk_bytes(const arena_chunk* c) {
  return static_cast<size_t>(c->limit - reinterpret_cast<const char*>(c));
}

bool is_mapped(const arena_chunk* c) {
  return chunk_bytes(c) >= mapped_chunk_bytes;
}

// A mapping of half a large page and more is a whole number of large pages
// from a boundary of one on: the system backs only aligned, whole large
// pages with one, and a move by mremap between such addresses keeps them.
constexpr size_t large_mapping_bytes = large_page_bytes / 2;

size_t mapping_round(size_t n) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t unit = n >= large_mapping_bytes ? large_page_bytes : page;
  if (n > SIZE_MAX - unit) arena_exhausted();
  return (n + unit - 1) & ~(unit - 1);
}

void* new_mapping(size_t bytes) {
  if (bytes >= large_mapping_bytes) return map_large_pages(bytes);
  return map_memory(bytes);
}

// Grows a mapping in place where the addresses after it are free, else moves
// it (without a copy) to fresh addresses of the new size.
void* grow_mapping(void* old, size_t old_bytes, size_t bytes) {
  // A refused growth in place takes the move, as when the addresses after
  // the mapping are taken: so the allocation-failure test reaches both.
  if (!allocation_refused(bytes)) {
    void* p = mremap(old, old_bytes, bytes, 0);
    if (p != MAP_FAILED) return p;
  }
  void* target = new_mapping(bytes);
  if (target == MAP_FAILED) return target;
  void* p = mremap(old, old_bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (p == MAP_FAILED) munmap(target, bytes);
  return p;
}

// The whole mapping is advised, so that it stays one region that mremap can
// move.
arena_chunk* finish_mapping(void* p, size_t bytes) {
  if (p == MAP_FAILED) arena_exhausted();
  advise_large_pages(p, bytes);
  auto* c = static_cast<arena_chunk*>(p);
  c->limit = reinterpret_cast<char*>(c) + bytes;
  return c;
}

arena_chunk* new_chunk(size_t usable) {
  if (usable > SIZE_MAX - sizeof(arena_chunk)) arena_exhausted();
  size_t bytes = sizeof(arena_chunk) + usable;
  arena_chunk* c;
  if (bytes >= mapped_chunk_bytes) {
    bytes = mapping_round(bytes);
    c = finish_mapping(new_mapping(bytes), bytes);
  } else {
    c = static_cast<arena_chunk*>(malloc(bytes));
    if (!c) arena_exhausted();
    c->limit = c->data + usable;
  }
  c->prev = nullptr;
  return c;
}

// Resizes a chunk that holds nothing but its object (of used bytes).
arena_chunk* resize_chunk(arena_chunk* old, size_t usable, size_t used) {
  if (usable > SIZE_MAX - sizeof(arena_chunk)) arena_exhausted();
  size_t bytes = sizeof(arena_chunk) + usable;
  arena_chunk* c;
  if (!is_mapped(old) && bytes < mapped_chunk_bytes) {
    c = static_cast<arena_chunk*>(realloc(old, bytes));
    if (!c) arena_exhausted();
    c->limit = c->data + usable;
  } else if (!is_mapped(old)) {
    c = new_chunk(usable);
    copy_bytes(c->data, old->data, used);
    c->prev = old->prev;
    free(old);
  } else {
    bytes = mapping_round(bytes);
    c = finish_mapping(grow_mapping(old, chunk_bytes(old), bytes), bytes);
  }
  return c;
}

void free_chunk(arena_chunk* c) {
  if (is_mapped(c))
    munmap(c, chunk_bytes(c));
  else
    free(c);
}

}  // namespace

void arena_init(arena* a, size_t chunk_size) {
  *a = arena{};
  a->chunk_size = chunk_size ? chunk_size : arena_chunk_default;
}

void arena_destroy(arena* a) {
  arena_chunk* c = a->chunk;
  while (c) {
    arena_chunk* prev = c->prev;
    free_chunk(c);
    c = prev;
  }
  size_t size = a->chunk_size;
  *a = arena{};
  a->chunk_size = size;
}

void arena_make_room(arena* a, size_t n) {
  if (a->chunk_size == 0) a->chunk_size = arena_chunk_default;
  size_t used = arena_object_size(a);
  if (a->chunk && static_cast<size_t>(a->chunk_limit - a->next_free) >= n) return;
  if (n > SIZE_MAX / 4 - used) arena_exhausted();
  size_t want = used + n;
  // Geometric growth keeps a long object's copies linear overall.
  size_t usable = want + want / 2 + 64;
  if (usable < a->chunk_size) usable = a->chunk_size;
  arena_chunk* old = a->chunk;
  arena_chunk* c;
  if (old && a->object_base == old->data) {
    // The chunk holds nothing but the object: grow it where it is.  A large
    // chunk is its own mapping, which moves without copying a byte or
    // touching a page again, so a long object costs its own size once.
    c = resize_chunk(old, usable, used);
  } else {
    c = new_chunk(usable);
    if (used) copy_bytes(c->data, a->object_base, used);
    c->prev = old;
  }
  a->chunk = c;
  a->object_base = c->data;
  a->next_free = c->data + used;
  a->chunk_limit = c->limit;
}

void* arena_finish_slow(arena* a) {
  arena_make_room(a, 0);
  char* obj = a->object_base;
  a->next_free = align_up(a->next_free, a->chunk_limit);
  a->object_base = a->next_free;
  return obj;
}

char* arena_copy_text(arena* a, const char* p, size_t n) {
  arena_make_room(a, n + 1);
  if (n) copy_bytes(a->next_free, p, n);
  a->next_free[n] = '\0';
  a->next_free += n + 1;
  return static_cast<char*>(arena_finish(a));
}

bool arena_contains(const arena* a, const void* p) {
  auto* q = static_cast<const char*>(p);
  for (arena_chunk* c = a->chunk; c; c = c->prev)
    if (q >= c->data && q <= c->limit) return true;
  return false;
}

void arena_release_slow(arena* a, void* p) {
  auto* q = static_cast<char*>(p);
  arena_chunk* c = a->chunk;
  while (c && !(q && q >= c->data && q <= c->limit)) {
    arena_chunk* prev = c->prev;
    free_chunk(c);
    c = prev;
  }
  a->chunk = c;
  if (!c) {
    a->object_base = a->next_free = a->chunk_limit = nullptr;
    return;
  }
  a->object_base = a->next_free = q;
  a->chunk_limit = c->limit;
}
