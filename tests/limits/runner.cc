// Limits: a 100 MB word, a 100 MB quoted string, a 100 MB argument, a call
// with a million arguments, and nesting at the limit and without one (-L 0).
// Each must either work, with the exact result, in memory proportional to
// its size (the peak resident size of the run, less that of a run on empty
// input, is held to a stated number of bytes per byte or per unit), or stop
// with its message.  No time is measured.
//
//   qz_limits_runner QZ_BINARY [SCALE [any-memory]]
//
// SCALE (default 1) divides every size, for a quick run; "any-memory" skips
// the memory bound (sanitizer builds, whose allocator keeps freed memory
// and guard zones).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::string qz_binary;
std::string dir;

using run_result = test_support::captured_run;

std::string read_file(const std::string& path, size_t limit = 1 << 20) {
  return test_support::file_text(path, limit);
}

// Runs qz on the file "in" of dir with args; stdout to "out".
run_result run_qz(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"qz"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_on_input(qz_binary, argv, dir, 600, 1 << 20);
}

// Writes "in" through a buffered stream.
void write_input(const std::function<void(FILE*)>& fill) {
  FILE* f = fopen((dir + "/in").c_str(), "wb");
  if (!f) {
    perror("in");
    exit(2);
  }
  fill(f);
  if (fclose(f) != 0) {
    perror("in");
    exit(2);
  }
}

void repeat(FILE* f, char c, size_t n) {
  std::string chunk(1 << 16, c);
  for (; n >= chunk.size(); n -= chunk.size()) fwrite(chunk.data(), 1, chunk.size(), f);
  fwrite(chunk.data(), 1, n, f);
}

// Output check: the whole output is expect_text, or it is expect_size bytes
// of which the first is first.
struct expected_output {
  std::string text;
  size_t size = 0;
  char first = 0;
};

int failures = 0;
long baseline_kib = 0;
bool memory_bounded = true;

void check(const char* name, const std::vector<std::string>& args, const expected_output& want,
           int want_status, const std::string& want_err, double bytes_per_unit, size_t units) {
  run_result r = run_qz(args);
  std::string problem;
  if (!WIFEXITED(r.wait_status) || WEXITSTATUS(r.wait_status) != want_status) {
    problem =
        "status " + std::to_string(WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1);
  } else if (r.err != want_err) {
    problem = "messages: " + r.err;
  } else if (!want.text.empty() || want.size == 0) {
    if (read_file(dir + "/out") != want.text) problem = "output differs";
  } else {
    struct stat st;
    std::string head = read_file(dir + "/out", 1);
    if (stat((dir + "/out").c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != want.size ||
        head.empty() || head[0] != want.first)
      problem = "output differs";
  }
  double grown = static_cast<double>(r.peak_kib - baseline_kib) * 1024;
  double allowed = bytes_per_unit * static_cast<double>(units);
  if (problem.empty() && memory_bounded && grown > allowed)
    problem = "peak memory grew by " + std::to_string(static_cast<long>(grown / 1048576)) +
              " MiB, allowed " + std::to_string(static_cast<long>(allowed / 1048576)) + " MiB";
  printf("%s %s: %.1f bytes per unit (allowed %.1f)%s%s\n", problem.empty() ? "ok" : "FAIL", name,
         grown / static_cast<double>(units), bytes_per_unit, problem.empty() ? "" : ": ",
         problem.c_str());
  if (!problem.empty()) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s QZ_BINARY [SCALE]\n", argv[0]);
    return 2;
  }
  qz_binary = test_support::absolute_path(argv[1]);
  size_t scale = argc > 2 ? strtoul(argv[2], nullptr, 10) : 1;
  if (scale == 0) scale = 1;
  memory_bounded = !(argc > 3 && strcmp(argv[3], "any-memory") == 0);
  dir = test_support::make_scratch_dir("qz-limits");

  write_input([](FILE*) {});
  baseline_kib = run_qz({}).peak_kib;

  const size_t big = (100u << 20) / scale;  // 100 MiB
  write_input([&](FILE* f) {
    repeat(f, 'w', big);
    fputc('\n', f);
  });
  check("a 100 MB word", {}, {"", big + 1, 'w'}, 0, "", 2, big);

  write_input([&](FILE* f) {
    fputc('`', f);
    repeat(f, 'q', big);
    fputs("'\n", f);
  });
  check("a 100 MB quoted string", {}, {"", big + 1, 'q'}, 0, "", 2, big);

  write_input([&](FILE* f) {
    fputs("len(`", f);
    repeat(f, 'a', big);
    fputs("')\n", f);
  });
  check("a 100 MB argument", {}, {std::to_string(big) + "\n"}, 0, "", 3, big);

  // Counted and passed on whole: $# and a second macro's $#.
  const size_t many = 1000000 / scale;
  write_input([&](FILE* f) {
    fputs("define(`count', `$#')define(`pass', `count($@)')pass(", f);
    for (size_t i = 1; i < many; ++i) fputs("a,", f);
    fputs("a)\n", f);
  });
  check("a call with a million arguments", {}, {std::to_string(many) + "\n"}, 0, "", 128, many);

  // Nesting: the default limit of 1024 reached and passed; 200000 levels
  // under -L 0; and more than the stack holds under -L 0.
  auto nest = [&](size_t depth) {
    write_input([&](FILE* f) {
      for (size_t i = 0; i < depth; ++i) fputs("x(", f);
      fputc('a', f);
      for (size_t i = 0; i < depth; ++i) fputc(')', f);
      fputc('\n', f);
    });
  };
  nest(1024);
  check("nesting at the limit", {"-Dx=$1"}, {"a\n"}, 0, "", 1024, 1024);
  nest(1025);
  check("nesting past the limit", {"-Dx=$1"}, {}, 1,
        "qz:stdin:1: recursion limit of 1024 exceeded, use -L<N> to change it\n", 1024, 1025);
  const size_t deep = 200000 / scale;
  nest(deep);
  check("nesting without a limit", {"-L", "0", "-Dx=$1"}, {"a\n"}, 0, "", 1024, deep);

  // A search the engine would feed without end (empty matches of a
  // back-reference under nested repetition) stops as too costly.
  // Sanitizer builds keep their own allocator, which has no such budget.
  if (memory_bounded) {
    write_input([](FILE* f) { fputs("regexp(`a', `\\(\\)\\1++')\n", f); });
    check("a search that allocates without end", {}, {}, 1,
          "qz:stdin:1: regular expression `\\(\\)\\1++' too costly to match\n", 1.5 * (1 << 30), 1);
    // The same with the repetitions apart, one on a group around the other.
    write_input([](FILE* f) { fputs("regexp(`', `\\(\\)*+\\()*\\1+\\)*')\n", f); });
    check("a search that allocates without end, repeated in a group", {}, {}, 1,
          "qz:stdin:1: regular expression `\\(\\)*+\\()*\\1+\\)*' too costly to match\n",
          1.5 * (1 << 30), 1);
  }

  test_support::remove_tree(dir);
  printf("limits: %d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
