// The pair classes the plain-text scan tests words against: no pair that
// was added is ever ruled out, a small set of names leaves most pairs ruled
// out, and the 32-byte test gives what the tables give, across lanes and
// from one vector to the next.
#include "macro/pair_classes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "macro/simd_masks.h"

namespace {

uint32_t next_random(uint32_t* seed) {
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 16;
}

TEST(PairClasses, EveryPairAddedIsAdmitted) {
  uint32_t seed = 7;
  for (int round = 0; round < 50; ++round) {
    pair_classes c;
    clear_pair_classes(&c);
    EXPECT_FALSE(pair_class_admits(c, 'a', 'b'));
    std::vector<std::pair<uint8_t, uint8_t>> added;
    // From a few pairs to far past the spread limit, where the buckets
    // are no longer chosen with care but must still admit every pair.
    const int count = 1 + round * 20;
    for (int k = 0; k < count; ++k) {
      const auto x = static_cast<uint8_t>(next_random(&seed));
      const auto y = static_cast<uint8_t>(next_random(&seed));
      add_pair_class(&c, x, y);
      added.emplace_back(x, y);
    }
    for (auto [x, y] : added) ASSERT_TRUE(pair_class_admits(c, x, y)) << int(x) << " " << int(y);
  }
}

TEST(PairClasses, NamesWithFewEndingsRuleOutMostPairs) {
  const char* const names[] = {"define", "undefine", "ifelse", "ifdef",   "shift",   "len",
                               "index",  "substr",   "incr",   "decr",    "eval",    "dnl",
                               "divert", "undivert", "format", "traceon", "traceoff"};
  pair_classes c;
  clear_pair_classes(&c);
  std::set<std::pair<int, int>> endings;
  for (const std::string name : names) {
    add_pair_class(&c, static_cast<uint8_t>(name[name.size() - 2]),
                   static_cast<uint8_t>(name.back()));
    endings.emplace(name[name.size() - 2], name.back());
  }
  EXPECT_TRUE(pair_classes_narrow(c));
  // Over the pairs of lower-case letters, the ones admitted that end no
  // name stay few: each bucket widens only where the endings are alike.
  int stray = 0;
  for (int x = 'a'; x <= 'z'; ++x)
    for (int y = 'a'; y <= 'z'; ++y)
      if (pair_class_admits(c, static_cast<uint8_t>(x), static_cast<uint8_t>(y)) &&
          !endings.count({x, y}))
        ++stray;
  EXPECT_LE(stray, 20) << "of " << 26 * 26;
}

TEST(PairClasses, SpreadPastTheLimitIsNoLongerNarrow) {
  pair_classes c;
  clear_pair_classes(&c);
  for (int x = 'a'; x <= 'z'; ++x)
    for (int y = 'a'; y <= 'z'; ++y)
      add_pair_class(&c, static_cast<uint8_t>(x), static_cast<uint8_t>(y));
  EXPECT_FALSE(pair_classes_narrow(c));
}

#if defined(__x86_64__)
QZ_TARGET_AVX2 __m256i table_vector(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// Three vectors of random bytes in a row, with zeros (the scan's bytes that
// are no word bytes) among them: bit j of each agrees with the tables for
// the byte before j and j, the byte before the first being zero.  Returns
// how many pairs were admitted.
QZ_TARGET_AVX2 int check_admitted_pairs(const pair_classes& c, uint32_t* seed) {
  int admitted = 0;
  alignas(32) uint8_t bytes[96];
  for (auto& b : bytes) {
    // Mostly the values the pairs are made of (below), so that pairs are
    // met as well as missed.
    const uint32_t r = next_random(seed);
    switch (r % 4) {
      case 0:
        b = 0;
        break;
      case 1:
        b = static_cast<uint8_t>(r / 4 % 5 * 37);
        break;
      case 2:
        b = static_cast<uint8_t>(r / 4 % 5 * 41 + 1);
        break;
      default:
        b = static_cast<uint8_t>(r >> 4);
    }
  }
  __m256i x_roles = _mm256_set1_epi8(static_cast<char>(c.x_low[0] & c.x_high[0]));
  for (int v = 0; v < 3; ++v) {
    const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes + 32 * v));
    const uint32_t mask =
        admitted_pairs32(m, &x_roles, table_vector(c.x_low), table_vector(c.x_high),
                         table_vector(c.y_low), table_vector(c.y_high));
    for (int j = 0; j < 32; ++j) {
      const int at = 32 * v + j;
      const uint8_t x = at == 0 ? 0 : bytes[at - 1];
      const bool want = pair_class_admits(c, x, bytes[at]);
      EXPECT_EQ(((mask >> j) & 1) != 0, want)
          << "byte " << at << ": " << int(x) << " " << int(bytes[at]);
      admitted += want;
    }
  }
  return admitted;
}

TEST(PairClasses, WideTestIsTheTables) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  uint32_t seed = 11;
  int admitted = 0;
  for (int round = 0; round < 200; ++round) {
    pair_classes c;
    clear_pair_classes(&c);
    // Pairs over a few byte values, so that the random vectors meet them;
    // zero among them as the byte before a name of one byte.
    for (int k = 0; k < 1 + round % 30; ++k)
      add_pair_class(&c, static_cast<uint8_t>(next_random(&seed) % 5 * 37),
                     static_cast<uint8_t>(next_random(&seed) % 5 * 41 + 1));
    admitted += check_admitted_pairs(c, &seed);
  }
  EXPECT_GT(admitted, 1000) << "of 200 x 96 pairs";
}
#endif

}  // namespace
