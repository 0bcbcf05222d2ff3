// Whole runs of qz for fuzz targets: each input is carried out by run_driver
// in a forked child, because a run ends with exit() and leaves process-wide
// state behind.  The child's coverage is copied back so the fuzzer still
// learns from it; any crash, sanitizer report, fault report or temporary
// file left behind aborts the fuzzer so the input is kept as a finding.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// Bounds of one child run.
struct run_bounds {
  int time_ms = 2000;           // wall time before the child is killed
  size_t rss_limit_mb = 1024;   // resident size before the child is killed
};

/// A file the harness puts into the scratch directory before a run.
struct scratch_file {
  std::string name;  // relative, no directories
  std::string content;
};

/// Creates the scratch directory and the shared page for coverage (once).
void init_whole_run();

/// Runs run_driver(args) in a child whose working directory and TMPDIR are
/// the scratch directory, after writing files there; standard input and
/// output are /dev/null, standard error goes to a file shown on a finding.
/// Returns the child's exit status, or -1 when a bound stopped it.
int run_whole(const std::vector<std::string>& args, const std::vector<scratch_file>& files,
              const run_bounds& bounds = {});
