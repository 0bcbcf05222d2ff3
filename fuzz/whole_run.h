// Whole runs of qz for fuzz targets: each input is carried out by run_driver
// in a forked child, because a run ends with exit() and leaves process-wide
// state behind.  The child's coverage is copied back so the fuzzer still
// learns from it; any crash, sanitizer report, fault report or temporary
// file left behind aborts the fuzzer so the input is kept as a finding.  A
// failure of the harness itself (no process, pipe, memory or file for a
// child, even after waiting for the machine) is no finding: it is reported as
// "fuzz harness: ..." and the fuzzer ends with harness_failure_status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Bounds of one child run.  Time is the child's processor time, so that a
/// loaded machine does not stop runs early; wall time only catches a child
/// that gets no processor at all, and a child stopped there is run again.
struct run_bounds {
  int cpu_ms = 2000;           // processor time before the child is killed
  int wall_ms = 20000;         // wall time before the child is killed
  size_t rss_limit_mb = 1024;  // resident size before the child is killed
};

/// Where a child's standard input comes from.  For a file or a pipe, the
/// scratch file "stdin.txt" holds the bytes; a pipe is fed by a writer
/// process in pieces of sizes drawn from seed, now and then after a pause,
/// so that qz's reading thread meets short reads, waits and the end of
/// input at any point.
struct child_input {
  enum { none, file, pipe } kind = none;
  unsigned seed = 0;
};

/// Status of a fuzzer that stopped because the harness could not go on.
constexpr int harness_failure_status = 3;

/// A file the harness puts into the scratch directory before a run.
struct scratch_file {
  std::string name;  // relative, at most one directory deep
  std::string content;
};

/// Creates the scratch directory and the shared page for coverage (once).
void init_whole_run();

/// Runs run_driver(args) in a child whose working directory and TMPDIR are
/// the scratch directory, after emptying it and writing files there;
/// standard input is /dev/null unless input says otherwise, standard output
/// goes to the file "stdout",
/// standard error to "stderr" (shown on a finding).  Files are limited to
/// 256 MB.  Returns the child's exit status, or -1 when its processor time or
/// memory bound stopped it.
int run_whole(const std::vector<std::string>& args, const std::vector<scratch_file>& files,
              const run_bounds& bounds = {}, const child_input& input = {});

/// Contents of a file of the scratch directory ("" when missing).
std::string read_scratch_file(const std::string& name);

/// Runs another qz binary with args in the scratch directory as it is, its
/// output going to "ref.stdout" and "ref.stderr".  Returns its exit status,
/// 128 + the signal that ended it, or -1 when a bound stopped it.
int run_reference(const std::string& binary, const std::vector<std::string>& args,
                  const run_bounds& bounds = {}, const child_input& input = {});

/// Shows the run's standard error and aborts: the input is a finding.
[[noreturn]] void report_finding(const char* what, const std::vector<std::string>& args);

/// Says "fuzz harness: WHAT" (with the error of errno_value when not 0) and
/// ends the fuzzer with harness_failure_status, keeping no input.
[[noreturn]] void harness_failure(const char* what, int errno_value);
