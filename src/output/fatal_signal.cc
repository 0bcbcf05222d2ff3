// Fatal signals: every signal whose default action ends the process runs the
// registered cleanup actions and then ends the process by the same signal.
// The program faults (abort, illegal instruction, arithmetic and bus errors)
// belong to the fault report, which runs the same actions itself.
//
// Everything the handler reads is published in an order it can rely on: an
// action is written before the count that makes it visible, and a grown
// action array is complete before it replaces the old one.  The handler
// itself allocates nothing and prints nothing.
#include <signal.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "output/tempfile.h"
#include "support/diagnostics.h"

namespace {

using fatal_action = void (*)();

// The signals that end a process by default, apart from the faults above and
// SIGKILL, which cannot be caught.  A segmentation fault is here too: a stack
// overflow outside the nesting guard (a library's recursion) would otherwise
// leave the files behind.  The real-time signals are added at run time.
constexpr int fixed_fatal_signals[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2,
    SIGXCPU,   SIGXFSZ, SIGPROF, SIGVTALRM, SIGSYS,  SIGTRAP, SIGSEGV,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
constexpr int fixed_signal_count = sizeof fixed_fatal_signals / sizeof fixed_fatal_signals[0];
constexpr int max_fatal_signals = fixed_signal_count + 64;
constexpr int inline_action_capacity = 32;

// The handler runs on a stack of its own, so that it still runs when the
// segmentation fault is the stack's overflow.
constexpr size_t handler_stack_size = 64 * 1024;
alignas(16) char handler_stack[handler_stack_size];

struct fatal_signal_state {
  int signals[max_fatal_signals] = {};
  int signal_count = 0;
  bool handled[max_fatal_signals] = {};  // false: not at its default when first needed
  struct sigaction saved[max_fatal_signals] = {};
  sigset_t handled_set;
  bool prepared = false;
  bool set_built = false;
  bool installed = false;

  fatal_action inline_actions[inline_action_capacity] = {};
  fatal_action* volatile actions = inline_actions;
  volatile sig_atomic_t action_count = 0;
  int action_capacity = inline_action_capacity;
};

fatal_signal_state fs;

// Only a signal still at its default disposition is taken over.  One ignored
// when cleanup is first needed (-i, or an ignoring parent) stays ignored: the
// user asked for it not to end the run, and a write past a file-size limit
// then fails with an error instead.  One with a handler already (a profiler,
// a sanitizer runtime) keeps it.
void prepare_fatal_signals() {
  if (fs.prepared) return;
  fs.prepared = true;
  for (int sig : fixed_fatal_signals) fs.signals[fs.signal_count++] = sig;
  for (int sig = SIGRTMIN; sig <= SIGRTMAX && fs.signal_count < max_fatal_signals; ++sig)
    fs.signals[fs.signal_count++] = sig;
  for (int i = 0; i < fs.signal_count; ++i) {
    struct sigaction current;
    fs.handled[i] = sigaction(fs.signals[i], nullptr, &current) == 0 &&
                    !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
  }
}

void build_handled_set() {
  if (fs.set_built) return;
  prepare_fatal_signals();
  sigemptyset(&fs.handled_set);
  for (int i = 0; i < fs.signal_count; ++i)
    if (fs.handled[i]) sigaddset(&fs.handled_set, fs.signals[i]);
  fs.set_built = true;
}

void on_fatal_signal(int sig) {
  run_fatal_signal_actions();
  for (int i = 0; i < fs.signal_count; ++i) {
    if (!fs.handled[i]) continue;
    struct sigaction restore = fs.saved[i];
    if (restore.sa_handler == SIG_IGN) restore.sa_handler = SIG_DFL;
    sigaction(fs.signals[i], &restore, nullptr);
  }
  // Blocked while this handler runs; delivered with the default disposition
  // as soon as it returns, so the process ends by this very signal.
  raise(sig);
}

// The alternate stack belongs to the thread that installs the handlers, the
// one that runs the program; one set up before (a sanitizer's) is kept.
void use_handler_stack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  stack_t own = {};
  own.ss_sp = handler_stack;
  own.ss_size = handler_stack_size;
  sigaltstack(&own, nullptr);
}

void install_fatal_handlers() {
  prepare_fatal_signals();
  use_handler_stack();
  struct sigaction action = {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (int i = 0; i < fs.signal_count; ++i)
    if (fs.handled[i]) sigaction(fs.signals[i], &action, &fs.saved[i]);
  fs.installed = true;
}

}  // namespace

void run_fatal_signal_actions() {
  // Take each action off the list before running it, so that a second signal
  // arriving during cleanup only runs what has not started yet.
  while (fs.action_count > 0) {
    int n = fs.action_count - 1;
    fs.action_count = n;
    fs.actions[n]();
  }
}

void add_fatal_signal_action(void (*action)()) {
  if (!fs.installed) install_fatal_handlers();
  if (fs.action_count == fs.action_capacity) {
    int capacity = fs.action_capacity * 2;
    auto* grown = static_cast<fatal_action*>(alloc_or_die(sizeof(fatal_action) * capacity));
    for (int i = 0; i < fs.action_count; ++i) grown[i] = fs.actions[i];
    fatal_action* old = fs.actions;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fs.actions = grown;
    fs.action_capacity = capacity;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (old != fs.inline_actions) free(old);
  }
  fs.actions[fs.action_count] = action;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  fs.action_count = fs.action_count + 1;
}

void hold_fatal_signals() {
  build_handled_set();
  sigprocmask(SIG_BLOCK, &fs.handled_set, nullptr);
}

void release_fatal_signals() {
  build_handled_set();
  sigprocmask(SIG_UNBLOCK, &fs.handled_set, nullptr);
}
