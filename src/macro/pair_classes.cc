#include "macro/pair_classes.h"

#include <cstring>

pair_classes symbol_pair_classes;

namespace {

// The nibbles of one table that carry bucket k, as a set of 16 bits.
uint32_t nibbles_of(const uint8_t* table, int k) {
  uint32_t set = 0;
  for (int n = 0; n < 16; ++n) set |= ((table[n] >> k) & 1u) << n;
  return set;
}

// The pairs of nibbles bucket k admits, were the four nibbles of x y added.
uint32_t bucket_spread(const pair_classes& c, int k, uint8_t x, uint8_t y, bool with_pair) {
  uint32_t sets[4] = {nibbles_of(c.x_low, k), nibbles_of(c.x_high, k), nibbles_of(c.y_low, k),
                      nibbles_of(c.y_high, k)};
  if (with_pair) {
    sets[0] |= 1u << (x & 15);
    sets[1] |= 1u << (x >> 4);
    sets[2] |= 1u << (y & 15);
    sets[3] |= 1u << (y >> 4);
  }
  uint32_t product = 1;
  for (uint32_t s : sets) product *= static_cast<uint32_t>(__builtin_popcount(s));
  return product;
}

}  // namespace

void clear_pair_classes(pair_classes* c) {
  memset(c, 0, sizeof *c);
}

void add_pair_class(pair_classes* c, uint8_t x, uint8_t y) {
  if (pair_class_admits(*c, x, y)) return;
  // Past the limit the scan no longer asks; the bookkeeping would only
  // cost the definitions of a large table.  Any bucket will do.
  int best = 0;
  uint32_t best_growth = UINT32_MAX;
  if (pair_classes_narrow(*c)) {
    for (int k = 0; k < 8; ++k) {
      const uint32_t growth = bucket_spread(*c, k, x, y, true) - bucket_spread(*c, k, x, y, false);
      if (growth < best_growth) {
        best = k;
        best_growth = growth;
      }
    }
  } else {
    best_growth = 0;
  }
  const uint8_t bit = static_cast<uint8_t>(1u << best);
  c->x_low[x & 15] |= bit;
  c->x_high[x >> 4] |= bit;
  c->y_low[y & 15] |= bit;
  c->y_high[y >> 4] |= bit;
  c->spread += best_growth;
}
