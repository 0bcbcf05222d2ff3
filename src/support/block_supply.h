// Fresh blocks of large pages, each written in by a thread of its own while
// the caller fills the one before.
//
// The first write to a page can cost far more than the write: the system
// clears the page, and under a hypervisor that has taken free memory back
// it must first be given again.  On our test machine that came to 1.6 ms for
// each 2 MiB, some 70 ms of the 0.59 s of a run that defines a million
// names and last ran more than a few seconds after the one before.  A table
// that fills its blocks one after another can have the next one populated
// on another core meanwhile.  The thread only asks the system to populate
// the block; nothing in it is read or written until the caller takes it, so
// the two threads share nothing but its address.  Where the system cannot
// populate, or no thread starts, the caller's own writes fault the pages in
// as before.
#pragma once

#include <pthread.h>

#include <cstddef>

struct block_supply {
  size_t bytes = 0;       // of each block: a multiple of large_page_bytes
  void* ahead = nullptr;  // the next block, mapped, or null
  pthread_t writer{};     // populates ahead while writing is set
  bool writing = false;
};

/// A fresh block of supply->bytes, mapped as by map_large_pages (MAP_FAILED
/// when the system refuses), after which the next block is mapped and
/// populated in the background.
void* block_supply_take(block_supply* supply);

/// Waits for a population in progress and unmaps the block mapped ahead;
/// the supply can be used again.
void block_supply_drop(block_supply* supply);
