#include "support/copy_bytes.h"

// A piece of 1 KiB stays below the length at which memcpy turns to `rep
// movsb` (about 2 KiB in the C library) with room to spare for one that
// turns earlier; its call costs little beside the copy itself.
void copy_bytes_in_pieces(void* to, const void* from, size_t n) {
  size_t piece = 1024;
  // Hidden from the compiler, which would copy a piece of known length
  // inline with `rep movsq`, the instruction's slow case again.
  __asm__("" : "+r"(piece));
  auto* d = static_cast<char*>(to);
  auto* s = static_cast<const char*>(from);
  for (; n > piece; n -= piece, d += piece, s += piece) memcpy(d, s, piece);
  memcpy(d, s, n);
}
