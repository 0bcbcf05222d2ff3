// Fresh blocks of large pages, each written in by a thread of its own while
// the caller fills the one before.
//
// The first write to a page can cost far more than the write: the system
// clears the page, and under a hypervisor that has taken free memory back
// it must first be given again.  A table that fills its blocks one after
// another can have the next one populated on another core meanwhile.
//
// The thread's rule: it only asks the system to populate the block
// (madvise); it calls no allocator and touches nothing but the supply's
// block address and size, which the caller leaves alone until it has joined
// the thread, and nothing in the block is read or written until the caller
// takes it.  All signals are blocked in it.  Where the system cannot
// populate, or no thread starts, the caller's own writes fault the pages in
// as before.
//
// The first blocks are mapped only when taken: most tables never outgrow
// them, and a block populated ahead is memory a short run never uses (and
// may or may not have in hand when it ends).  From supply_ahead_after
// blocks on, a table is growing, and one block more is at most a third.
#pragma once

#include <pthread.h>

#include <cstddef>

/// Blocks taken before the next one is mapped ahead.
inline constexpr unsigned supply_ahead_after = 3;

struct block_supply {
  size_t bytes = 0;       // of each block: a multiple of large_page_bytes
  void* ahead = nullptr;  // the next block, mapped, or null
  pthread_t writer{};     // populates ahead while writing is set
  bool writing = false;
  unsigned taken = 0;  // blocks handed out
};

/// A fresh block of supply->bytes, mapped as by map_large_pages (MAP_FAILED
/// when the system refuses); from the supply_ahead_after-th on, the next
/// block is then mapped and populated in the background.
void* block_supply_take(block_supply* supply);

/// Waits for a population in progress and unmaps the block mapped ahead;
/// the supply can be used again, from its first block.
void block_supply_drop(block_supply* supply);
