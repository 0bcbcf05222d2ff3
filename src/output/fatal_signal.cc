// Fatal signals: interrupt, termination, hang-up and broken pipe run the
// registered cleanup actions and then end the process by the same signal.
//
// Everything the handler reads is published in an order it can rely on: an
// action is written before the count that makes it visible, and a grown
// action array is complete before it replaces the old one.  The handler
// itself allocates nothing and prints nothing.
#include <atomic>
#include <csignal>
#include <cstdlib>

#include "output/tempfile.h"
#include "support/diagnostics.h"

namespace {

using fatal_action = void (*)();

// This platform has no separate console break signal: the first four only.
constexpr int fatal_signal_count = 4;
constexpr int inline_action_capacity = 32;

struct fatal_signal_state {
  int signals[fatal_signal_count] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  bool handled[fatal_signal_count] = {};  // false: ignored when first needed
  struct sigaction saved[fatal_signal_count] = {};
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

// A signal ignored when cleanup is first needed (-i, or an ignoring parent)
// must stay ignored: the user asked for it not to end the run.
void prepare_fatal_signals() {
  if (fs.prepared) return;
  fs.prepared = true;
  for (int i = 0; i < fatal_signal_count; ++i) {
    struct sigaction current;
    fs.handled[i] = true;
    if (sigaction(fs.signals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      fs.handled[i] = false;
  }
}

void build_handled_set() {
  if (fs.set_built) return;
  prepare_fatal_signals();
  sigemptyset(&fs.handled_set);
  for (int i = 0; i < fatal_signal_count; ++i)
    if (fs.handled[i]) sigaddset(&fs.handled_set, fs.signals[i]);
  fs.set_built = true;
}

void on_fatal_signal(int sig) {
  // Take each action off the list before running it, so that a second signal
  // arriving during cleanup only runs what has not started yet.
  while (fs.action_count > 0) {
    int n = fs.action_count - 1;
    fs.action_count = n;
    fs.actions[n]();
  }
  for (int i = 0; i < fatal_signal_count; ++i) {
    if (!fs.handled[i]) continue;
    struct sigaction restore = fs.saved[i];
    if (restore.sa_handler == SIG_IGN) restore.sa_handler = SIG_DFL;
    sigaction(fs.signals[i], &restore, nullptr);
  }
  // Blocked while this handler runs; delivered with the default disposition
  // as soon as it returns, so the process ends by this very signal.
  raise(sig);
}

void install_fatal_handlers() {
  prepare_fatal_signals();
  struct sigaction action = {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int i = 0; i < fatal_signal_count; ++i)
    if (fs.handled[i]) sigaction(fs.signals[i], &action, &fs.saved[i]);
  fs.installed = true;
}

}  // namespace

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
