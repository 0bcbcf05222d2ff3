// Growable arenas: stacks of variable-size objects released back to a mark.
//
// An arena holds finished objects plus at most one growing object at its
// top.  Bytes appended to the growing object stay contiguous; when a chunk
// fills up, the growing object is copied into a larger chunk, so a pointer
// into the growing object is valid only until the next append.  Finished
// objects never move.  Releasing an object releases it and everything
// allocated after it, including the growing object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/copy_bytes.h"
#include "support/limits.h"

struct arena_chunk {
  arena_chunk* prev;  // older chunk, or null
  char* limit;        // one past the last usable byte
  alignas(16) char data[];
};

struct arena {
  arena_chunk* chunk = nullptr;  // newest chunk, or null before first use
  char* object_base = nullptr;   // start of the growing object
  char* next_free = nullptr;     // end of the growing object
  char* chunk_limit = nullptr;   // end of the newest chunk
  size_t chunk_size = 0;         // default size of a new chunk
};

/// Prepares an empty arena; chunk_size 0 picks the default.
void arena_init(arena* a, size_t chunk_size = 0);

/// Releases every chunk; the arena must be initialised again before reuse.
void arena_destroy(arena* a);

/// Makes room for at least n more bytes in the growing object (out of line).
void arena_make_room(arena* a, size_t n);

/// Appends one byte to the growing object.
inline void arena_grow1(arena* a, char c) {
  if (a->next_free == a->chunk_limit) arena_make_room(a, 1);
  *a->next_free++ = c;
}

/// Appends n bytes to the growing object.
inline void arena_grow(arena* a, const void* p, size_t n) {
  if (static_cast<size_t>(a->chunk_limit - a->next_free) < n) arena_make_room(a, n);
  if (n) copy_bytes(a->next_free, p, n);
  a->next_free += n;
}

/// Makes room for n more bytes at the end of the growing object and returns
/// where they go.  Write at most n bytes there, then arena_commit as many as
/// were written; nothing else may touch the arena in between.
inline char* arena_reserve(arena* a, size_t n) {
  if (static_cast<size_t>(a->chunk_limit - a->next_free) < n) arena_make_room(a, n);
  return a->next_free;
}

/// Adds n bytes written at arena_reserve's position to the growing object.
inline void arena_commit(arena* a, size_t n) {
  a->next_free += n;
}

/// Appends a NUL-terminated text (without its NUL) to the growing object.
inline void arena_grow_str(arena* a, const char* s) {
  arena_grow(a, s, strlen(s));
}

/// Bytes in the growing object so far.
inline size_t arena_object_size(const arena* a) {
  return static_cast<size_t>(a->next_free - a->object_base);
}

/// Start of the growing object (moves when the object grows).
inline char* arena_base(const arena* a) {
  return a->object_base;
}

/// Drops the last n bytes of the growing object (n <= its size).
inline void arena_shrink(arena* a, size_t n) {
  a->next_free -= n;
}

/// Ends the growing object and returns its start; a new empty object begins.
/// The next object starts at an aligned address.
void* arena_finish_slow(arena* a);
inline void* arena_finish(arena* a) {
  if (!a->chunk) return arena_finish_slow(a);
  char* obj = a->object_base;
  // The next object starts 16-aligned, or at the chunk's end.
  auto v = (reinterpret_cast<uintptr_t>(a->next_free) + 15) & ~static_cast<uintptr_t>(15);
  char* next = reinterpret_cast<char*>(v);
  a->next_free = a->object_base = next > a->chunk_limit ? a->chunk_limit : next;
  return obj;
}

/// Allocates n bytes as one finished, aligned object (the growing object
/// must be empty).
inline void* arena_alloc(arena* a, size_t n) {
  if (static_cast<size_t>(a->chunk_limit - a->next_free) < n) arena_make_room(a, n);
  a->next_free += n;
  return arena_finish(a);
}

/// Copies n bytes into a new finished object.  Inline: records of a fixed
/// size are copied per call and per argument.
inline void* arena_copy(arena* a, const void* p, size_t n) {
  arena_grow(a, p, n);
  return arena_finish(a);
}

/// Copies n bytes plus a terminating NUL into a new finished object.
char* arena_copy_text(arena* a, const char* p, size_t n);

/// Releases the object at p and everything allocated after it; null
/// releases everything.  p must be the start of a finished non-empty object
/// or of the growing object (an empty finished object is no mark: the chunk
/// under it may be recycled when the next object outgrows it).
void arena_release_slow(arena* a, void* p);
inline void arena_release(arena* a, void* p) {
  // Releasing within the newest chunk, the common case, frees nothing.
  auto* q = static_cast<char*>(p);
  if (q && a->chunk && q >= a->chunk->data && q <= a->chunk_limit) {
    a->object_base = a->next_free = q;
    return;
  }
  arena_release_slow(a, p);
}

/// True when p lies inside one of the arena's chunks.
bool arena_contains(const arena* a, const void* p);
