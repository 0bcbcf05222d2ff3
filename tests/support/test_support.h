// Files and processes for the test runners: one set of helpers for every
// runner that prepares a directory, starts qz (or a shell) in it and reads
// back what it wrote.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

/// Reads a whole file (at most limit bytes) into *out; false when it cannot be opened.
bool read_file(const std::string& path, std::string* out, size_t limit = SIZE_MAX);
/// The file's content, or empty when it cannot be read.
std::string file_text(const std::string& path, size_t limit = SIZE_MAX);
/// Writes content to path, making the parent directories; false on failure.
bool write_file(const std::string& path, const std::string& content);
/// write_file, or the runner ends with status 2 and the reason.
void write_file_or_die(const std::string& path, const std::string& content);
/// Removes a tree, making its directories writable first (cases may take rights away).
void remove_tree(const std::string& path);
/// Makes a fresh directory "<name>-XXXXXX" under $TMPDIR or /tmp; the runner ends on failure.
std::string make_scratch_dir(const std::string& name);
/// The path made absolute against the current directory.
std::string absolute_path(const std::string& path);

/// What spawn starts: a program with its arguments, where and with what.
struct spawn_request {
  std::string program;            // the file executed
  std::vector<std::string> argv;  // argv[0] included
  std::string dir;                // working directory; empty: the runner's
  // The whole environment; empty: the runner's, changed by set_env.
  std::vector<std::string> environment;
  // "NAME=VALUE" sets, "NAME" removes; applied to the runner's environment.
  std::vector<std::string> set_env;
  std::string stdin_path;   // relative to dir; empty: /dev/null
  std::string stdout_path;  // relative to dir; empty: /dev/null
  std::string stderr_path;  // relative to dir; empty: /dev/null
  bool stdin_pipe = false;  // standard input a pipe fed with stdin_text instead
  std::string stdin_text;
  unsigned time_limit = 60;  // seconds until SIGALRM ends the child; 0: none
};

/// Starts the request; the child keeps only descriptors 0 to 2, with default
/// signal dispositions.  With stdin_pipe the text is written (and the pipe
/// closed) before spawn returns.  The runner ends with status 2 when fork fails.
pid_t spawn(const spawn_request& request);

/// How a child ended, and the peak resident size it reached.
struct child_result {
  int wait_status = -1;
  long peak_kib = 0;
};
/// Waits for one child (pid -1: any), retrying on EINTR; *pid_out gets its pid.
child_result wait_child(pid_t pid, pid_t* pid_out = nullptr);
/// spawn, then wait_child.
child_result run(const spawn_request& request);
/// The exit status, or 128 plus the signal for a child a signal ended.
int exit_code(int wait_status);

/// A run of a program on the file "in" of a directory, its outputs written
/// to "out" and "err" there: how it ended, its peak memory and wall time,
/// and the first output_limit bytes of each output.
struct captured_run {
  int wait_status = -1;
  long peak_kib = 0;
  double seconds = 0;
  std::string out, err;
};
/// Runs program with argv in dir (TMPDIR set to dir), as captured_run says.
captured_run run_on_input(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& dir, unsigned time_limit,
                          size_t output_limit = SIZE_MAX);

}  // namespace test_support
