// Growth with size: shapes of input that a quadratic step would make crawl,
// each run at two sizes a factor four apart.  The larger may take at most
// three times its share more time (plus half a second for a busy machine)
// and peak memory at most twice its share more (above a run on empty input,
// plus 16 MiB), and both runs must give the output the shape says.
//
//   qz_growth_runner QZ_BINARY [any-memory]
//
// "any-memory" (sanitizer builds) skips the memory bound.

#include <cstdio>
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

// Runs qz with args in dir, standard input the file "in".
test_support::captured_run run_qz(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"qz"};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run_on_input(qz_binary, argv, dir, 300);
}

// A frozen file of n text definitions, each of a short body.
std::string frozen_definitions(size_t n) {
  std::string f = "# frozen\nV1\n";
  for (size_t i = 0; i < n; ++i) {
    std::string name = "m" + std::to_string(i), body = "body" + std::to_string(i);
    f += "T" + std::to_string(name.size()) + "," + std::to_string(body.size()) + "\n" + name +
         body + "\n";
  }
  return f;
}

// A frozen file of one name stacked n deep (pushdef), with the quotes and
// popdef (a frozen state holds only the builtins it names).
std::string frozen_stack(size_t n) {
  std::string f = "# frozen\nV1\nQ1,1\n`'\nF6,6\npopdefpopdef\n";
  for (size_t i = 0; i < n; ++i) {
    std::string body = "level" + std::to_string(i);
    f += "T1," + std::to_string(body.size()) + "\ns" + body + "\n";
  }
  return f;
}

struct shape {
  const char* name;
  size_t small;
  // Writes the files of a run of size n into dir; gives the arguments and
  // the expected output.
  void (*prepare)(size_t n, std::vector<std::string>* args, std::string* want);
};

void write(const std::string& name, const std::string& text) {
  test_support::write_file_or_die(dir + "/" + name, text);
}

const shape shapes[] = {
    {"a frozen file of many definitions, reloaded", 100000,
     [](size_t n, std::vector<std::string>* args, std::string* want) {
       write("state.qzf", frozen_definitions(n));
       write("in", "m0 m" + std::to_string(n - 1) + "\n");
       *args = {"-R", "state.qzf"};
       *want = "body0 body" + std::to_string(n - 1) + "\n";
     }},
    {"a frozen file of a name stacked deep, reloaded and popped", 50000,
     [](size_t n, std::vector<std::string>* args, std::string* want) {
       write("state.qzf", frozen_stack(n));
       write("in", "s popdef(`s')s\n");
       *args = {"-R", "state.qzf"};
       *want = "level" + std::to_string(n - 1) + " level" + std::to_string(n - 2) + "\n";
     }},
    {"many definitions frozen", 100000,
     [](size_t n, std::vector<std::string>* args, std::string* want) {
       std::string in;
       for (size_t i = 0; i < n; ++i) in += "define(`m" + std::to_string(i) + "', `b')";
       write("in", in + "\n");
       *args = {"-F", "out.qzf"};
       *want = "\n";
     }},
    {"many definitions listed by dumpdef", 50000,
     [](size_t n, std::vector<std::string>* args, std::string* want) {
       std::string in;
       for (size_t i = 0; i < n; ++i) in += "define(`m" + std::to_string(i) + "', `b')";
       write("in", in + "dumpdef`'len(`x')\n");
       *args = {};
       *want = "1\n";
     }},
};

void check(const shape& s) {
  test_support::captured_run at[2];
  size_t sizes[2] = {s.small, 4 * s.small};
  std::string problem;
  for (int k = 0; k < 2 && problem.empty(); ++k) {
    std::vector<std::string> args;
    std::string want;
    s.prepare(sizes[k], &args, &want);
    at[k] = run_qz(args);
    if (test_support::exit_code(at[k].wait_status) != 0)
      problem = "status " + std::to_string(test_support::exit_code(at[k].wait_status)) + ": " +
                at[k].err.substr(0, 200);
    else if (at[k].out != want)
      problem = "output: " + at[k].out.substr(0, 200);
    if (!problem.empty()) problem = std::to_string(sizes[k]) + ": " + problem;
  }
  char why[256];
  if (problem.empty() && at[1].seconds > 3 * 4 * at[0].seconds + 0.5) {
    snprintf(why, sizeof why, "time grew from %.2f s to %.2f s for four times the size",
             at[0].seconds, at[1].seconds);
    problem = why;
  }
  double grown0 = static_cast<double>(at[0].peak_kib - baseline_kib) / 1024;
  double grown1 = static_cast<double>(at[1].peak_kib - baseline_kib) / 1024;
  if (problem.empty() && memory_bounded && grown1 > 2 * 4 * grown0 + 16) {
    snprintf(why, sizeof why, "peak memory grew from %.0f MiB to %.0f MiB for four times the size",
             grown0, grown1);
    problem = why;
  }
  printf("%s %s: %zu %.2f s %ld KiB, %zu %.2f s %ld KiB%s%s\n", problem.empty() ? "ok" : "FAIL",
         s.name, sizes[0], at[0].seconds, at[0].peak_kib, sizes[1], at[1].seconds, at[1].peak_kib,
         problem.empty() ? "" : ": ", problem.c_str());
  if (!problem.empty()) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s QZ_BINARY [any-memory]\n", argv[0]);
    return 2;
  }
  qz_binary = test_support::absolute_path(argv[1]);
  memory_bounded = !(argc > 2 && strcmp(argv[2], "any-memory") == 0);
  dir = test_support::make_scratch_dir("qz-growth");
  write("in", "");
  baseline_kib = run_qz({}).peak_kib;
  for (const shape& s : shapes) check(s);
  test_support::remove_tree(dir);
  printf("growth: %d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
