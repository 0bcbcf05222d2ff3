// Classes of the last two bytes of the defined names, in a form a vector
// shuffle tests for 32 bytes at once, so that the plain-text scan can rule
// out most words of a block before it looks at any of them one by one.
//
// A pair x y (the second last and the last byte of a name; zero for the
// byte before a name of one byte) is put in one of eight buckets.  A bucket
// admits every pair whose four nibbles (x low, x high, y low, y high) are
// each among the ones its pairs have, so a pair is admitted when
//   x_low[x & 15] & x_high[x >> 4] & y_low[y & 15] & y_high[y >> 4]
// is not zero.  Every pair added stays admitted (bits are only set), so a
// pair that is not admitted ends no name.  Each pair goes to the bucket it
// widens least, which keeps names with like endings together.
#pragma once

#include <cstdint>

struct pair_classes {
  alignas(16) uint8_t x_low[16];
  alignas(16) uint8_t x_high[16];
  alignas(16) uint8_t y_low[16];
  alignas(16) uint8_t y_high[16];
  // The pairs of nibbles the buckets admit, added up over them: once it
  // passes pair_spread_limit, most words would be admitted and testing them
  // costs more than it saves.
  uint32_t spread;
};

constexpr uint32_t pair_spread_limit = 512;

/// The classes of the names in the symbol table (kept by it).
extern pair_classes symbol_pair_classes;

/// Empties c: no pair admitted.
void clear_pair_classes(pair_classes* c);
/// Makes c admit the pair x y.
void add_pair_class(pair_classes* c, uint8_t x, uint8_t y);

/// Whether c admits x y.
inline bool pair_class_admits(const pair_classes& c, uint8_t x, uint8_t y) {
  return (c.x_low[x & 15] & c.x_high[x >> 4] & c.y_low[y & 15] & c.y_high[y >> 4]) != 0;
}

/// Whether the classes still rule out enough words to be worth testing.
inline bool pair_classes_narrow(const pair_classes& c) {
  return c.spread <= pair_spread_limit;
}
