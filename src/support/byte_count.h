// How often one byte occurs in a span, 16 bytes a step where SSE2 is there
// (every x86-64): the line count of plain text read in place is taken over
// whole buffers, and a memchr per line costs more than the scan itself.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/// The number of bytes equal to c in p[0..n).
inline size_t count_byte(const unsigned char* p, size_t n, unsigned char c) {
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
  while (n - i >= 16) {
    // Each lane counts down by one per hit (a hit compares as -1); 255 steps
    // at most before a lane could wrap, then the lanes are summed.
    size_t steps = (n - i) / 16;
    if (steps > 255) steps = 255;
    __m128i lanes = _mm_setzero_si128();
    for (size_t k = 0; k < steps; ++k, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, needle));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < n; ++i) count += p[i] == c;
  return count;
}
