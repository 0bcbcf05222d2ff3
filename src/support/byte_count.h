// How often one byte occurs in a span, 16 or 32 bytes a step: the line count
// of plain text read in place is taken over whole buffers, and a memchr per
// line costs more than the scan itself.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace byte_count_detail {

// Each lane counts down by one per hit (a hit compares as -1); 255 steps at
// most before a lane could wrap, then the lanes are summed.
constexpr size_t max_steps = 255;

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline size_t count_avx2(const unsigned char* p, size_t n,
                                                         unsigned char c, size_t* done) {
  const __m256i needle = _mm256_set1_epi8(static_cast<char>(c));
  size_t count = 0, i = 0;
  while (n - i >= 32) {
    size_t steps = (n - i) / 32;
    if (steps > max_steps) steps = max_steps;
    __m256i lanes = _mm256_setzero_si256();
    for (size_t k = 0; k < steps; ++k, i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, needle));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    count += static_cast<size_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<size_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<size_t>(_mm256_extract_epi64(sums, 3));
  }
  *done = i;
  return count;
}

inline bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace byte_count_detail

/// The number of bytes equal to c in p[0..n).
inline size_t count_byte(const unsigned char* p, size_t n, unsigned char c) {
  size_t count = 0;
  size_t i = 0;
#if defined(__x86_64__)
  if (byte_count_detail::has_avx2()) count = byte_count_detail::count_avx2(p, n, c, &i);
#endif
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
  while (n - i >= 16) {
    size_t steps = (n - i) / 16;
    if (steps > byte_count_detail::max_steps) steps = byte_count_detail::max_steps;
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
