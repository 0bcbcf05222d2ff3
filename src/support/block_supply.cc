#include "support/block_supply.h"

#include <signal.h>
#include <sys/mman.h>

#include <climits>

#include "support/allocation_guard.h"
#include "support/large_pages.h"

namespace {

// The thread reads the supply's block and size, which the caller leaves
// alone until it has joined the thread.
void* populate(void* arg) {
#ifdef MADV_POPULATE_WRITE
  const auto* supply = static_cast<const block_supply*>(arg);
  madvise(supply->ahead, supply->bytes, MADV_POPULATE_WRITE);
#else
  (void)arg;
#endif
  return nullptr;
}

void wait_for_writer(block_supply* supply) {
  if (!supply->writing) return;
  pthread_join(supply->writer, nullptr);
  supply->writing = false;
}

// Maps the block after the one taken and starts populating it.  Either step
// may fail: the block is then mapped (or not) when it is taken.
void map_ahead(block_supply* supply) {
  void* p = map_large_pages(supply->bytes);
  if (p == MAP_FAILED) return;
  supply->ahead = p;
#ifdef MADV_POPULATE_WRITE
  // Signals belong to the run's thread: the writer blocks them all.
  sigset_t all, mask;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &mask);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    // It calls the system once; the smallest stack serves.
    pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
    supply->writing = start_thread(&supply->writer, &attr, populate, supply) == 0;
    pthread_attr_destroy(&attr);
  }
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
#endif
}

}  // namespace

void* block_supply_take(block_supply* supply) {
  // The writer is done with the block before it is handed out, so that the
  // caller's writes and the population never meet.
  wait_for_writer(supply);
  void* p = supply->ahead;
  supply->ahead = nullptr;
  if (!p) p = map_large_pages(supply->bytes);
  if (p == MAP_FAILED) return p;
  if (++supply->taken >= supply_ahead_after) map_ahead(supply);
  return p;
}

void block_supply_drop(block_supply* supply) {
  wait_for_writer(supply);
  if (supply->ahead) munmap(supply->ahead, supply->bytes);
  supply->ahead = nullptr;
  supply->taken = 0;
}
