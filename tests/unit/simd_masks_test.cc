// The plain-text scan's 16-byte masks against the byte tables they stand for,
// for every byte value in every lane, and the line count of its spans.
#include "macro/simd_masks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input.h"
#include "input/input_internal.h"
#include "support/byte_count.h"

#if defined(__SSE2__)
namespace {

// Sixteen consecutive byte values from first (wrapping), so each value is
// seen in each lane over the 256 starting points.
__m128i lanes_from(int first) {
  alignas(16) unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// A 16-byte mask sets bit i exactly where the word table gives byte i the bit.
void expect_word_table_mask(uint32_t (*mask_of)(__m128i), unsigned char bit) {
  for (int first = 0; first < 256; ++first) {
    uint32_t mask = mask_of(lanes_from(first));
    for (int i = 0; i < 16; ++i) {
      int b = (first + i) & 0xFF;
      bool want = (default_word_class.entry[b] & bit) != 0;
      EXPECT_EQ(((mask >> i) & 1) != 0, want) << "byte " << b << " in lane " << i;
    }
  }
}

TEST(SimdMasks, WordByteMaskIsTheWordPartTable) {
  expect_word_table_mask(word_byte_mask16, word_class::part);
}

TEST(SimdMasks, WordStartMaskIsTheWordStartTable) {
  expect_word_table_mask(word_start_mask16, word_class::start);
}

TEST(SimdMasks, TokenizerMaskIsTheTopLevelTable) {
  // The default delimiters and two others, one of them a byte above 127
  // (the mask compares bytes, the table indexes them as unsigned).
  const char* const cases[][2] = {{"`", "#"}, {"[", "%"}, {"\xC3\xA9", "\xFF"}};
  for (const auto& c : cases) {
    init_input_stack();
    set_quote_delimiters(c[0], "'");
    set_comment_delimiters(c[1], "\n");
    const __m128i quote = _mm_set1_epi8(begin_quote.text[0]);
    const __m128i comment = _mm_set1_epi8(begin_comment.text[0]);
    for (int first = 0; first < 256; ++first) {
      uint32_t mask = tokenizer_mask16(lanes_from(first), quote, comment);
      for (int i = 0; i < 16; ++i) {
        int b = (first + i) & 0xFF;
        bool want = (top_level_class[b] & top_level_bits::tokenizer) != 0;
        EXPECT_EQ(((mask >> i) & 1) != 0, want)
            << "byte " << b << " in lane " << i << " with quote " << c[0];
      }
    }
  }
  init_input_stack();
}

#if defined(__x86_64__)
// The 32-byte masks give, lane for lane, what the 16-byte ones give (which
// the tests above hold against the tables), for every value in every lane.
QZ_TARGET_AVX2 void check_wide_masks(const char* quote_text, const char* comment_text) {
  const __m128i quote = _mm_set1_epi8(quote_text[0]);
  const __m128i comment = _mm_set1_epi8(comment_text[0]);
  const __m256i quote32 = _mm256_set1_epi8(quote_text[0]);
  const __m256i comment32 = _mm256_set1_epi8(comment_text[0]);
  for (int first = 0; first < 256; ++first) {
    alignas(32) unsigned char bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16));
    EXPECT_EQ(word_byte_mask32(v), word_byte_mask16(lo) | word_byte_mask16(hi) << 16) << first;
    EXPECT_EQ(word_start_mask32(v), word_start_mask16(lo) | word_start_mask16(hi) << 16) << first;
    EXPECT_EQ(tokenizer_mask32(v, quote32, comment32),
              tokenizer_mask16(lo, quote, comment) | tokenizer_mask16(hi, quote, comment) << 16)
        << first << " with quote " << quote_text;
  }
}

TEST(SimdMasks, WideMasksAreTheNarrowOnes) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const char* const cases[][2] = {{"`", "#"}, {"[", "%"}, {"\xC3\xA9", "\xFF"}};
  for (const auto& c : cases) check_wide_masks(c[0], c[1]);
}
#endif

}  // namespace
#endif

// The line count of spans read in place: every length up to a few lane-sum
// rounds (255 steps of 16 or 32 bytes), every offset into a buffer, against
// a loop.
TEST(ByteCount, CountsLikeALoop) {
  std::vector<unsigned char> bytes(20000);
  uint32_t seed = 12345;
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    // Mostly newlines in some stretches, none in others, and 0xFF, which a
    // signed lane count would take for a hit.
    b = (seed >> 16) % 7 == 0 ? '\n' : (seed >> 16) % 7 == 1 ? 0xFF : 'a';
  }
  // Long enough that every lane of 32 bytes a step sees 256 hits in a row.
  for (size_t i = 4100; i < 13000; ++i) bytes[i] = '\n';
  for (size_t from : {size_t{0}, size_t{1}, size_t{15}, size_t{4100}}) {
    for (size_t n = 0; from + n <= bytes.size(); n += n < 70 ? 1 : 97) {
      size_t want = 0;
      for (size_t i = 0; i < n; ++i) want += bytes[from + i] == '\n';
      ASSERT_EQ(count_byte(bytes.data() + from, n, '\n'), want) << "from " << from << " n " << n;
    }
  }
}

// Which bytes of a block belong to a word, block after block, against a
// byte-by-byte walk: runs of digits before, inside and after words, and
// runs that cross from one block into the next.
TEST(SimdMasks, BytesInWordsFollowTheRuns) {
  const char alphabet[] = "a1_ 1";
  uint32_t seed = 99;
  for (int round = 0; round < 2000; ++round) {
    std::string text(64 * 3, ' ');
    for (auto& c : text) {
      seed = seed * 1103515245u + 12345u;
      c = alphabet[(seed >> 16) % 5];
    }
    if (round % 3 == 0) text.replace(40, 60, std::string(60, '1'));  // digits across a boundary
    block_masks before{0, 0};
    bool started = false;  // the current run has had a word start
    for (size_t block = 0; block < 3; ++block) {
      uint64_t word_bytes = 0, starts = 0, want = 0;
      for (size_t i = 0; i < 64; ++i) {
        auto b = static_cast<unsigned char>(text[64 * block + i]);
        bool part = default_word_class.entry[b] & word_class::part;
        bool start = default_word_class.entry[b] & word_class::start;
        started = part && (started || start);
        word_bytes |= uint64_t{part} << i;
        starts |= uint64_t{start} << i;
        want |= uint64_t{started} << i;
      }
      const uint64_t got = bytes_in_words(word_bytes, starts, before);
      ASSERT_EQ(got, want) << "round " << round << " block " << block << ": " << text;
      before = {word_bytes, got};
    }
  }
}
