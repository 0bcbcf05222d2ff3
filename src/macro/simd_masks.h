// Byte-class masks of 16 bytes at once for the plain-text scan, kept apart
// so that the unit tests can hold them against the byte tables they stand
// for (default_word_class, the tokenizer bit of top_level_class).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

// Bit i set when p[i] is a byte of the default word rule (letter, digit, _).
inline uint32_t word_byte_mask16(__m128i v) {
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  // (b - lo) as unsigned below n, by way of a signed compare with a bias.
  const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                                        _mm_set1_epi8(static_cast<char>(-128 + 26)));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), under)));
}

// Bit i set when p[i] may start a delimiter or is NUL (the tokenizer bit of
// top_level_class).
inline uint32_t tokenizer_mask16(__m128i v, __m128i quote, __m128i comment) {
  const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, comment)));
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}
#endif
