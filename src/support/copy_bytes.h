// Copies that may be long: memcpy, but for one distance between the ends.
//
// memcpy moves a run of more than about 2 KiB with `rep movsb`, and on some
// processors that instruction runs an order of magnitude slower where the
// destination lies 1 to 31 bytes past the source modulo 4096.  Two buffers
// that lie so keep that distance for every copy between them while the
// run goes on: a text copied from the input buffer into the output buffer
// or an arena, say.  Such copies go in pieces short enough for memcpy's
// vector loop; every other copy is memcpy's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

/// The slow case of copy_bytes: n bytes in pieces.
void copy_bytes_in_pieces(void* to, const void* from, size_t n);

/// memcpy(to, from, n) for buffers that do not overlap, for any n.
inline void copy_bytes(void* to, const void* from, size_t n) {
  const uintptr_t ahead =
      (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from)) & 4095;
  if (n > 2048 && ahead - 1 < 31)
    copy_bytes_in_pieces(to, from, n);
  else
    memcpy(to, from, n);
}
