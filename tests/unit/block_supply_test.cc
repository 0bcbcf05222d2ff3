// A block supply hands out distinct, aligned, zeroed blocks, and once a few
// have been taken, the next one is populated before the caller touches it.
#include "support/block_supply.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/large_pages.h"

namespace {

// Pages of [p, p + bytes) the system reports resident.
size_t resident_pages(void* p, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  if (mincore(p, bytes, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

TEST(BlockSupply, BlocksAreFreshAlignedAndDistinct) {
  block_supply supply = {large_page_bytes};
  std::vector<char*> blocks;
  for (int i = 0; i < 4; ++i) {
    auto* p = static_cast<char*>(block_supply_take(&supply));
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % large_page_bytes, 0u);
    for (char* q : blocks) EXPECT_NE(p, q);
    // Zero throughout, and ours to write.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(memcmp(p, p + 1, supply.bytes - 1), 0);
    memset(p, 0x5a, supply.bytes);
    blocks.push_back(p);
  }
  for (char* p : blocks) EXPECT_EQ(p[supply.bytes - 1], 0x5a);
  block_supply_drop(&supply);
  EXPECT_EQ(supply.ahead, nullptr);
  // Usable again after the drop.
  void* again = block_supply_take(&supply);
  ASSERT_NE(again, MAP_FAILED);
  block_supply_drop(&supply);
  for (char* p : blocks) munmap(p, supply.bytes);
  munmap(again, supply.bytes);
}

#ifdef MADV_POPULATE_WRITE
TEST(BlockSupply, BlocksAfterTheFirstFewArePopulatedAhead) {
  // A kernel without the advice leaves it to the caller's writes.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool can_populate = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  if (!can_populate) GTEST_SKIP();

  // Two large pages: populating one would not fill the other.
  block_supply supply = {2 * large_page_bytes};
  std::vector<void*> blocks;
  // The first blocks are mapped when asked for, and none ahead of them.
  for (unsigned i = 1; i < supply_ahead_after; ++i) {
    blocks.push_back(block_supply_take(&supply));
    ASSERT_NE(blocks.back(), MAP_FAILED);
    EXPECT_EQ(supply.ahead, nullptr);
  }
  blocks.push_back(block_supply_take(&supply));
  ASSERT_NE(blocks.back(), MAP_FAILED);
  ASSERT_NE(supply.ahead, nullptr);
  // The next was mapped then, and is populated by the time it is handed out.
  void* next = block_supply_take(&supply);
  ASSERT_NE(next, MAP_FAILED);
  EXPECT_EQ(resident_pages(next, supply.bytes), supply.bytes / page);
  block_supply_drop(&supply);
  EXPECT_EQ(supply.taken, 0u);
  for (void* p : blocks) munmap(p, supply.bytes);
  munmap(next, supply.bytes);
}
#endif

}  // namespace
