// copy_bytes copies every byte and no other for each length around the
// piece and the 2 KiB turn, at each kind of distance between the ends: the
// same distance modulo 4096 as memcpy's slow case, just outside it, and none.
#include "support/copy_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

TEST(CopyBytes, CopiesExactlyTheBytesAtEveryDistance) {
  const size_t lengths[] = {0, 1, 1023, 1024, 1025, 2048, 2049, 3000, 4096, 65536 + 7};
  const size_t distances[] = {0, 1, 16, 31, 32, 4095};
  const size_t guard = 64;
  std::vector<unsigned char> source(70000), target(70000 + 8192 + 2 * guard);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 3);
  for (size_t distance : distances) {
    // The target's start lies `distance` bytes past the source's modulo 4096.
    const auto from = reinterpret_cast<uintptr_t>(source.data());
    const auto base = reinterpret_cast<uintptr_t>(target.data()) + guard;
    const size_t skip = (from + distance - base) & 4095;
    unsigned char* to = target.data() + guard + skip;
    ASSERT_EQ((reinterpret_cast<uintptr_t>(to) - from) & 4095, distance);
    for (size_t n : lengths) {
      std::fill(target.begin(), target.end(), 0xEE);
      copy_bytes(to, source.data(), n);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(to[i], source[i]) << "n " << n << " at " << i;
      // Nothing before or after the copy changed.
      for (size_t i = 1; i <= guard; ++i) ASSERT_EQ(to[-static_cast<ptrdiff_t>(i)], 0xEE);
      for (size_t i = 0; i < guard; ++i) ASSERT_EQ(to[n + i], 0xEE) << "n " << n;
    }
  }
}

}  // namespace
