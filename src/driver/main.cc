// Entry point of qz.
//
// Macro calls nest by recursion, so the nesting a user may ask for (-L 0 means
// no limit) is bounded by the stack.  The run therefore happens on a thread
// whose large stack is committed only as it is used.  The main thread blocks
// every signal and waits, so towards signals the program behaves as the one
// thread it logically is.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <initializer_list>

#include "driver/driver.h"
#include "support/stack_guard.h"

namespace {

struct run_arguments {
  int argc;
  char** argv;
  sigset_t mask;      // the signal mask the program started with
  size_t stack_size;  // usable stack of the running thread
};

void* run(void* p) {
  auto* a = static_cast<run_arguments*>(p);
  pthread_sigmask(SIG_SETMASK, &a->mask, nullptr);
  // Leave room for what the thread's start-up already used.
  stack_guard_init(a->stack_size - 64 * 1024);
  run_driver(a->argc, a->argv);
  return nullptr;
}

size_t main_thread_stack() {
  rlimit r;
  if (getrlimit(RLIMIT_STACK, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 8u << 20;
  return r.rlim_cur;
}

}  // namespace

int main(int argc, char** argv) {
  run_arguments a{argc, argv, {}, 0};
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &a.mask);
  // Systems that refuse a large reservation get a smaller one.
  for (size_t size : {size_t{1} << 30, size_t{256} << 20, size_t{64} << 20}) {
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    a.stack_size = size;
    bool started =
        pthread_attr_setstacksize(&attr, size) == 0 && pthread_create(&thread, &attr, run, &a) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
      pthread_join(thread, nullptr);  // not reached: the run ends with exit()
      return 0;
    }
  }
  pthread_sigmask(SIG_SETMASK, &a.mask, nullptr);
  stack_guard_init(main_thread_stack() - 256 * 1024);
  run_driver(argc, argv);
}
