// Entry point of qz.
//
// Macro calls nest by recursion, so the nesting a user may ask for (-L 0 means
// no limit) is bounded by the stack.  The run therefore happens on a thread
// whose large stack is committed only as it is used.  The main thread blocks
// every signal and waits, so towards signals the program behaves as the one
// thread it logically is.  Where no thread can be had (a process limit, a
// tight address space), the run happens on the main thread's own stack; the
// stack guard fits itself to either.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "driver/driver.h"
#include "support/allocation_guard.h"
#include "support/stack_guard.h"

namespace {

struct run_arguments {
  int argc;
  char** argv;
  sigset_t mask;  // the signal mask the program started with
};

constexpr size_t mib = size_t{1} << 20;
constexpr size_t largest_reservation = 1024 * mib;
// Ample for the start-up and a few hundred nested calls.  Even this small a
// thread beats the main thread under an address-space limit: its stack is
// reserved whole at the start, where the main thread's grows on demand and
// can find the space taken by then.
constexpr size_t smallest_reservation = 128 * 1024;

void* run(void* p) {
  auto* a = static_cast<run_arguments*>(p);
  pthread_sigmask(SIG_SETMASK, &a->mask, nullptr);
  stack_guard_init();
  run_driver(a->argc, a->argv);
  return nullptr;
}

// Bytes of address space the process holds now; 0 when it cannot be read.
size_t address_space_in_use() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long pages = 0;
  bool read = fscanf(f, "%lu", &pages) == 1;
  fclose(f);
  return read ? pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// The stack to reserve for the run.  The whole reservation counts against an
// address-space limit (`ulimit -v`) from the start, so under one it takes an
// eighth of what is left: the heap keeps the rest, and a larger limit gives
// both more, never less.  (A quarter cost a 5 MiB string 4 MB more of limit;
// a sixteenth left the default nesting limit no room below 16 MB.)
size_t run_stack_reservation() {
  rlimit r;
  if (getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return largest_reservation;
  // The C library gives each new thread that allocates a heap of its own, set
  // aside 64 MiB at a time, where the alignment it needs allows (which varies
  // from run to run): under a limit, one heap for all keeps the outcome of a
  // run the same from one run to the next.
  mallopt(M_ARENA_MAX, 1);
  size_t used = address_space_in_use();
  size_t room = r.rlim_cur > used ? static_cast<size_t>(r.rlim_cur) - used : 0;
  size_t size = room / 8 < largest_reservation ? room / 8 : largest_reservation;
  size &= ~(mib / 16 - 1);  // whole 64 KiB steps
  return size > smallest_reservation ? size : smallest_reservation;
}

bool start_run_thread(run_arguments* a, size_t size) {
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) return false;
  bool started =
      pthread_attr_setstacksize(&attr, size) == 0 && start_thread(&thread, &attr, run, a) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);  // does not return: the run ends with exit()
  return started;
}

}  // namespace

int main(int argc, char** argv) {
  run_arguments a{argc, argv, {}};
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &a.mask);
  // Systems that refuse the reservation (strict overcommit) get smaller ones.
  for (size_t size = run_stack_reservation(); size >= smallest_reservation; size /= 2)
    if (start_run_thread(&a, size)) return 0;
  pthread_sigmask(SIG_SETMASK, &a.mask, nullptr);
  stack_guard_init();
  run_driver(argc, argv);
}
