// Growable arenas.  Chunks are linked newest first; the growing object always
// lies in the newest chunk, so finishing, shrinking and appending touch only
// that chunk, and releasing walks back from it.
#include "support/arena.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "support/diagnostics.h"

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

arena_chunk* new_chunk(size_t usable) {
  if (usable > SIZE_MAX - sizeof(arena_chunk)) arena_exhausted();
  auto* c = static_cast<arena_chunk*>(malloc(sizeof(arena_chunk) + usable));
  if (!c) arena_exhausted();
  c->prev = nullptr;
  c->limit = c->data + usable;
  return c;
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
    free(c);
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
    // chunk is its own mapping, which realloc moves without copying a byte
    // or touching a page again, so a long object costs its own size once.
    if (usable > SIZE_MAX - sizeof(arena_chunk)) arena_exhausted();
    c = static_cast<arena_chunk*>(realloc(old, sizeof(arena_chunk) + usable));
    if (!c) arena_exhausted();
    c->limit = c->data + usable;
  } else {
    c = new_chunk(usable);
    if (used) memcpy(c->data, a->object_base, used);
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

void* arena_alloc(arena* a, size_t n) {
  arena_make_room(a, n);
  a->next_free += n;
  return arena_finish(a);
}

void* arena_copy(arena* a, const void* p, size_t n) {
  arena_grow(a, p, n);
  return arena_finish(a);
}

char* arena_copy_text(arena* a, const char* p, size_t n) {
  arena_make_room(a, n + 1);
  if (n) memcpy(a->next_free, p, n);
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
    free(c);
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
