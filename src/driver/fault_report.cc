// The fault report: a program fault (an abort after an internal error
// included) ends with one line on descriptor 2 and status 2.  The handler may
// run at any point, even inside malloc or stdio, so every byte it writes is
// prepared at start-up and it calls nothing but write(2), the fatal-signal
// cleanup (which keeps to system calls as well) and _exit(2).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "output/tempfile.h"
#include "support/diagnostics.h"

namespace {

constexpr int fault_signals[] = {SIGABRT, SIGILL, SIGFPE, SIGBUS};
constexpr int fault_signal_count = sizeof fault_signals / sizeof fault_signals[0];

// One finished line per reported signal, plus one without a description for
// any other signal that somehow reaches the handler.
struct fault_report_state {
  char* lines[fault_signal_count];
  size_t lengths[fault_signal_count];
  char* plain_line;
  size_t plain_length;
};
fault_report_state fault;

// Lines are built with the allocator at start-up; they live for the run.
char* build_line(const char* description, size_t* length) {
  const char* format = description
                           ? "%s: internal error detected; please report this bug to <%s>: %s\n"
                           : "%s: internal error detected; please report this bug to <%s>\n";
  int n = snprintf(nullptr, 0, format, invocation_name, bug_report_address, description);
  if (n < 0) n = 0;
  char* line = static_cast<char*>(alloc_or_die(static_cast<size_t>(n) + 1));
  snprintf(line, static_cast<size_t>(n) + 1, format, invocation_name, bug_report_address,
           description);
  *length = static_cast<size_t>(n);
  return line;
}

void write_all(const char* text, size_t length) {
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n <= 0) return;  // nothing better to do in a dying process
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

const char* fault_report_line(int signo, size_t* length) {
  for (int i = 0; i < fault_signal_count; ++i) {
    if (fault_signals[i] == signo) {
      *length = fault.lengths[i];
      return fault.lines[i];
    }
  }
  *length = fault.plain_length;
  return fault.plain_line;
}

void report_fatal_signal(int signo) {
  size_t length;
  const char* line = fault_report_line(signo, &length);
  if (line) write_all(line, length);
  // The line first: should the cleanup itself fault, the report is out.
  run_fatal_signal_actions();
  _exit(2);
}

void install_fault_report() {
  for (int i = 0; i < fault_signal_count; ++i) {
    free(fault.lines[i]);
    const char* description = strsignal(fault_signals[i]);
    fault.lines[i] =
        build_line(description && *description ? description : nullptr, &fault.lengths[i]);
  }
  free(fault.plain_line);
  fault.plain_line = build_line(nullptr, &fault.plain_length);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = report_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signo : fault_signals) sigaction(signo, &action, nullptr);
}
