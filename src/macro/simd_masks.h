// Byte-class masks of 16 bytes at once for the plain-text scan, kept apart
// so that the unit tests can hold them against the byte tables they stand
// for (default_word_class, the tokenizer bit of top_level_class).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

// 0xFF in each byte of v that is a byte of the default word rule (letter,
// digit, _), else 0.
inline __m128i word_bytes16(__m128i v) {
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  // (b - lo) as unsigned below n, by way of a signed compare with a bias.
  const __m128i letter =
      _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                     _mm_set1_epi8(static_cast<char>(-128 + 26)));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  return _mm_or_si128(_mm_or_si128(letter, digit), under);
}

// Bit i set when p[i] is a byte of the default word rule.
inline uint32_t word_byte_mask16(__m128i v) {
  return static_cast<uint32_t>(_mm_movemask_epi8(word_bytes16(v)));
}

// Bit i set when p[i] may start a word of the default rule (letter, _).
inline uint32_t word_start_mask16(__m128i v) {
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                     _mm_set1_epi8(static_cast<char>(-128 + 26)));
  const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(letter, under)));
}

// Bit i set when p[i] may start a delimiter or is NUL (the tokenizer bit of
// top_level_class).
inline uint32_t tokenizer_mask16(__m128i v, __m128i quote, __m128i comment) {
  const __m128i hit =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                   _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, comment)));
  return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}
#endif

#if defined(__x86_64__)
#include <immintrin.h>

// The same masks 32 bytes at a time, for processors with AVX2.  Only code
// that asked cpu_has_avx2() may call them: the rest of the binary stays
// plain x86-64.
#define QZ_TARGET_AVX2 __attribute__((target("avx2")))

QZ_TARGET_AVX2 inline __m256i word_bytes32(__m256i v) {
  const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const __m256i letter =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)),
                        _mm256_add_epi8(folded, _mm256_set1_epi8(static_cast<char>(128 - 'a'))));
  const __m256i digit =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 10)),
                        _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(128 - '0'))));
  const __m256i under = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('_'));
  return _mm256_or_si256(_mm256_or_si256(letter, digit), under);
}

QZ_TARGET_AVX2 inline uint32_t word_byte_mask32(__m256i v) {
  return static_cast<uint32_t>(_mm256_movemask_epi8(word_bytes32(v)));
}

QZ_TARGET_AVX2 inline uint32_t word_start_mask32(__m256i v) {
  const __m256i folded = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const __m256i letter =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + 26)),
                        _mm256_add_epi8(folded, _mm256_set1_epi8(static_cast<char>(128 - 'a'))));
  const __m256i under = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('_'));
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(letter, under)));
}

QZ_TARGET_AVX2 inline uint32_t tokenizer_mask32(__m256i v, __m256i quote, __m256i comment) {
  const __m256i hit =
      _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                      _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, comment)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(hit));
}

// Bit j set when the pair of bytes m[j-1] m[j] is admitted by pair classes
// whose four nibble tables are given, each in both lanes (pair_classes.h);
// m[-1] is the last byte of the vector before, whose classes as a second
// last byte *x_roles holds from the call before (before the first, those
// of a zero byte, which is what a word's start has before it).
// Given the bytes with every one that is no word byte zeroed, bit j is set
// for every word that ends at j and may be defined.
QZ_TARGET_AVX2 inline uint32_t admitted_pairs32(__m256i m, __m256i* x_roles, __m256i x_low,
                                                __m256i x_high, __m256i y_low, __m256i y_high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(m, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(m, 4), nibble);
  const __m256i as_x =
      _mm256_and_si256(_mm256_shuffle_epi8(x_low, low), _mm256_shuffle_epi8(x_high, high));
  const __m256i as_y =
      _mm256_and_si256(_mm256_shuffle_epi8(y_low, low), _mm256_shuffle_epi8(y_high, high));
  // Each byte's classes as a second last byte, moved one byte up.
  const __m256i before =
      _mm256_alignr_epi8(as_x, _mm256_permute2x128_si256(*x_roles, as_x, 0x21), 15);
  *x_roles = as_x;
  const __m256i both = _mm256_and_si256(before, as_y);
  return ~static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
}

/// True when the processor runs AVX2 code (asked once, at start-up).  The
/// stress build says no, so that the suite runs the 16-byte loops as well.
inline bool cpu_has_avx2() {
#ifdef QZ_STRESS_LIMITS
  return false;
#else
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#endif
}
#endif

// The bytes of a 64-byte block that belong to a word, from its word bytes
// and word starts (bit i for byte i) and the previous block's masks (zero
// before the first): a word is the tail of its run of word bytes from the
// run's first word start on, so a run's leading digits belong to none.
struct block_masks {
  uint64_t word_bytes, in_word;
};

inline uint64_t bytes_in_words(uint64_t word_bytes, uint64_t starts, const block_masks& before) {
  const uint64_t digits = word_bytes & ~starts;
  const uint64_t run_starts = ~((word_bytes << 1) | (before.word_bytes >> 63));
  // A run's leading digits, or a prefix of them that goes on from the
  // previous block, are a run of digits seeded at its lowest bit; adding the
  // seed carries through them and clears them.
  const uint64_t going_on = (before.word_bytes & ~before.in_word) >> 63;
  const uint64_t seeds = digits & (run_starts | going_on);
  const uint64_t leading_digits = digits & ~(digits + seeds);
  return word_bytes & ~leading_digits;
}
