// Limits of regular expressions: patterns whose compile would take memory
// growing as the square of their length (alternatives, nested groups), time
// growing exponentially (nested repetitions of what can match empty), or
// more stack than there is (a million nested groups), and a back-reference
// search whose work grows as the cube of its subject.  Each must end in
// bounded time and memory with its message: the compiles refused as too big
// (the run goes on), the search stopped as too costly (status 1).  Every
// check runs at two sizes, and the larger may cost at most its share more
// (time and the peak resident size above a run on empty input), with slack
// for a busy machine.
//
//   qz_regex_limits_runner QZ_BINARY [any-memory]
//
// "any-memory" (sanitizer builds, whose allocator keeps freed memory and has
// no budget for the engine's searches) skips the memory bounds and the
// searches stopped at the budget.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::string qz_binary;
std::string dir;
int failures = 0;
bool memory_bounded = true;
long baseline_kib = 0;

using run_result = test_support::captured_run;

void write_input(const std::string& text) {
  test_support::write_file_or_die(dir + "/in", text);
}

// Runs qz on the file "in" of dir.
run_result run_qz() {
  return test_support::run_on_input(qz_binary, {"qz"}, dir, 300);
}

std::string repeated(const std::string& piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

struct limit_check {
  const char* name;
  std::string (*input)(size_t size);
  size_t small, large;     // the two sizes
  int status;              // expected exit status
  const char* message;     // what the messages must end with
  double seconds;          // most a run may take
  double bytes_per_input;  // most the peak may grow per input byte (0: not checked)
  bool needs_budget;       // stopped by the allocation budget
};

// Hands back a description of what went wrong with one run, or "".
std::string judge(const limit_check& c, const run_result& r, size_t input_bytes) {
  char why[512];
  if (!WIFEXITED(r.wait_status)) {
    snprintf(why, sizeof why, "ended by signal %d",
             WIFSIGNALED(r.wait_status) ? WTERMSIG(r.wait_status) : 0);
    return why;
  }
  if (WEXITSTATUS(r.wait_status) != c.status) {
    snprintf(why, sizeof why, "status %d, expected %d", WEXITSTATUS(r.wait_status), c.status);
    return why;
  }
  std::string want = c.message;
  // Every message line must end so (a pattern in it is not repeated here).
  size_t lines = 0;
  for (size_t at = 0; at < r.err.size();) {
    size_t end = r.err.find('\n', at);
    if (end == std::string::npos) end = r.err.size();
    std::string line = r.err.substr(at, end - at);
    if (want.empty() || line.size() < want.size() ||
        line.compare(line.size() - want.size(), want.size(), want))
      return "message: " + line.substr(0, 200);
    ++lines;
    at = end + 1;
  }
  if (want.empty() && lines > 0) return "messages: " + r.err.substr(0, 200);
  if (!want.empty() && lines == 0) return "no message, expected one ending \"" + want + "\"";
  if (r.seconds > c.seconds) {
    snprintf(why, sizeof why, "took %.1f s, allowed %.0f s", r.seconds, c.seconds);
    return why;
  }
  double grown = static_cast<double>(r.peak_kib - baseline_kib) * 1024;
  double allowed = c.bytes_per_input * static_cast<double>(input_bytes) + (32 << 20);
  if (memory_bounded && c.bytes_per_input > 0 && grown > allowed) {
    snprintf(why, sizeof why, "peak memory grew by %.0f MiB, allowed %.0f MiB", grown / 1048576,
             allowed / 1048576);
    return why;
  }
  return "";
}

void check(const limit_check& c) {
  if (c.needs_budget && !memory_bounded) return;
  run_result at[2];
  size_t bytes[2];
  std::string problem;
  for (int k = 0; k < 2 && problem.empty(); ++k) {
    std::string text = c.input(k == 0 ? c.small : c.large);
    bytes[k] = text.size();
    write_input(text);
    at[k] = run_qz();
    problem = judge(c, at[k], bytes[k]);
    if (!problem.empty()) problem = std::to_string(k == 0 ? c.small : c.large) + ": " + problem;
  }
  if (problem.empty()) {
    // At most linear growth between the two sizes, with slack: twice the
    // ratio of the sizes, and half a second of noise.
    double ratio = static_cast<double>(bytes[1]) / static_cast<double>(bytes[0]);
    char why[256];
    if (at[1].seconds > 2 * ratio * at[0].seconds + 0.5) {
      snprintf(why, sizeof why, "time grew from %.2f s to %.2f s for %.1f times the input",
               at[0].seconds, at[1].seconds, ratio);
      problem = why;
    }
    double grown0 = static_cast<double>(at[0].peak_kib - baseline_kib) / 1024;
    double grown1 = static_cast<double>(at[1].peak_kib - baseline_kib) / 1024;
    if (memory_bounded && grown1 > 2 * ratio * grown0 + 16) {
      snprintf(why, sizeof why,
               "peak memory grew from %.0f MiB to %.0f MiB for %.1f times the input", grown0,
               grown1, ratio);
      problem = why;
    }
  }
  printf("%s %s: %zu bytes %.2f s %ld KiB, %zu bytes %.2f s %ld KiB%s%s\n",
         problem.empty() ? "ok" : "FAIL", c.name, bytes[0], at[0].seconds, at[0].peak_kib, bytes[1],
         at[1].seconds, at[1].peak_kib, problem.empty() ? "" : ": ", problem.c_str());
  if (!problem.empty()) ++failures;
}

std::string regexp_call(const std::string& subject, const std::string& pattern) {
  return "regexp(`" + subject + "', `" + pattern + "')\n";
}

std::string alternatives(size_t n) {
  std::string p;
  char word[16];
  for (size_t i = 0; i < n; ++i) {
    snprintf(word, sizeof word, "%sw%05zu", i ? "\\|" : "", i % 100000);
    p += word;
  }
  return p;
}

std::string in_regexp(const std::string& pattern) {
  return regexp_call("x", pattern);
}

const limit_check checks[] = {
    // The engine took 801 MB for 10 000 alternatives and 12.6 GB for 40 000.
    {"alternatives in regexp", [](size_t n) { return in_regexp(alternatives(n)); }, 10000, 40000, 0,
     ": Regular expression too big", 20, 256, false},
    {"alternatives in patsubst and changeword",
     [](size_t n) {
       std::string p = alternatives(n);
       return "patsubst(`x', `" + p + "')changeword(`" + p + "')\n";
     },
     10000, 40000, 0, ": Regular expression too big", 20, 64, false},
    // 518 MB for 16 000 levels; 100 000 killed at 19 GB.
    {"nested groups",
     [](size_t n) { return in_regexp(repeated("\\(", n) + "a" + repeated("\\)", n)); }, 16000,
     100000, 0, ": Regular expression too big", 20, 64, false},
    // From 1.6 million levels the engine's parser overflowed the stack.
    {"nested groups past the stack",
     [](size_t n) { return in_regexp(repeated("\\(a", n) + repeated("\\)a", n)); }, 400000, 1600000,
     0, ": Regular expression too big", 20, 64, false},
    // 43 s and 2.2 GB for 4 000 levels.
    {"nested repeated groups",
     [](size_t n) { return in_regexp(repeated("\\(", n) + "a*" + repeated("\\)*", n)); }, 4000,
     16000, 0, ": Regular expression too big", 20, 64, false},
    // About the most alternatives accepted, compiled again and again: each
    // compile takes a fraction of a second and its memory is given back.
    {"alternatives at the bound, compiled by every call",
     [](size_t n) { return repeated(in_regexp(alternatives(1400)), n); }, 5, 20, 0, "", 20, 64,
     false},
    // 6.9 s, then "memory exhausted", for 600 bytes; 107 s for 8 000.
    {"a back-reference search that finds nothing",
     [](size_t n) { return regexp_call(repeated("ab", n), "\\(a\\|b\\)*\\1\\{2\\}"); }, 300, 4000,
     1, "regular expression `\\(a\\|b\\)*\\1\\{2\\}' too costly to match", 30, 0, true},
    // A word under a user syntax is a search of each of its prefixes: with a
    // back-reference a 400-byte word took 5 s and 800 bytes minutes.  They
    // share one budget.
    {"a word under a word syntax with a back-reference",
     [](size_t n) { return "changeword(`[a-z]+\\(\\)\\1')" + repeated("a", n) + "\n"; }, 1000, 4000,
     1, "regular expression `[a-z]+\\(\\)\\1' too costly to match", 40, 0, true},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s QZ_BINARY [any-memory]\n", argv[0]);
    return 2;
  }
  qz_binary = test_support::absolute_path(argv[1]);
  memory_bounded = !(argc > 2 && strcmp(argv[2], "any-memory") == 0);
  dir = test_support::make_scratch_dir("qz-regex-limits");
  write_input("");
  baseline_kib = run_qz().peak_kib;
  for (const limit_check& c : checks) check(c);
  test_support::remove_tree(dir);
  printf("regex limits: %d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
