// Allocation failure on demand, for the qz_failing_alloc test binary.
//
// Every allocation of the process goes through the program's allocator
// (support/allocation_guard.cc), the pattern engine's, fopen's, popen's and
// operator new's included; this sets its test hook.  Allocations are
// counted from the start of the program's own initialisation; with
// QZ_FAIL_ALLOC=N in the environment the N-th one fails once, as a real
// exhaustion would, and later ones succeed again.  With QZ_ALLOC_REPORT=PATH
// the count and whether the failure happened are written to PATH at exit,
// so a test knows how many sites one run reaches.  With QZ_ALLOC_LIMIT=BYTES
// every allocation larger than that fails: a test of corrupt sizes then
// sees "memory exhausted" where the program believed a size it was told.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/allocation_guard.h"

namespace {

unsigned long allocation_count = 0;
unsigned long fail_at = 0;  // 0: never
size_t size_limit = 0;      // 0: none
bool failed = false;
const char* report_path = nullptr;

bool fail_this_one(size_t size) {
  unsigned long n = __atomic_add_fetch(&allocation_count, 1, __ATOMIC_RELAXED);
  if (size_limit && size > size_limit) return true;
  if (n != fail_at) return false;
  failed = true;
  return true;
}

// Runs last of the exit-time actions; only system calls, no allocation.
void write_report() {
  int fd = open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[64];
  int n = snprintf(line, sizeof line, "%lu %d\n", allocation_count, failed ? 1 : 0);
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) n = 0;
  close(fd);
}

// First of the program's initialisers: the libraries' own start-up is not
// the program's to survive.
__attribute__((constructor(101))) void arm_failing_malloc() {
  const char* n = getenv("QZ_FAIL_ALLOC");
  fail_at = n ? strtoul(n, nullptr, 10) : 0;
  const char* limit = getenv("QZ_ALLOC_LIMIT");
  size_limit = limit ? strtoul(limit, nullptr, 10) : 0;
  report_path = getenv("QZ_ALLOC_REPORT");
  if (report_path) atexit(write_report);
  allocation_count = 0;
  allocation_failure_hook = fail_this_one;
}

}  // namespace
