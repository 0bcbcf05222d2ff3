// The plain-text scan's 16-byte masks against the byte tables they stand for,
// for every byte value in every lane.
#include <gtest/gtest.h>

#include "input/input.h"
#include "input/input_internal.h"
#include "macro/simd_masks.h"

#if defined(__SSE2__)
namespace {

// Sixteen consecutive byte values from first (wrapping), so each value is
// seen in each lane over the 256 starting points.
__m128i lanes_from(int first) {
  alignas(16) unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

TEST(SimdMasks, WordByteMaskIsTheWordPartTable) {
  for (int first = 0; first < 256; ++first) {
    uint32_t mask = word_byte_mask16(lanes_from(first));
    for (int i = 0; i < 16; ++i) {
      int b = (first + i) & 0xFF;
      bool want = (default_word_class.entry[b] & word_class::part) != 0;
      EXPECT_EQ(((mask >> i) & 1) != 0, want) << "byte " << b << " in lane " << i;
    }
  }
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

}  // namespace
#endif
