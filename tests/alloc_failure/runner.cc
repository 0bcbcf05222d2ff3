// Allocation failure at every site: runs each input once normally with the
// failing-allocation build of qz, counting the allocations K it makes, then
// once for every N from 1 to K with the N-th allocation failing.  Every run
// must end either with status 0 and the normal output (stdout, stderr and
// the files the input writes) or with a failure status and the message for
// exhausted memory as its last line; never by a signal (a crash, an abort,
// or the alarm that ends a hang), with status 2 (the fault report), an
// internal error, or a temporary file left behind.
//
//   qz_alloc_failure_runner QZ_FAILING_ALLOC [JOBS] [INPUT_NAME]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct input_file {
  const char* path;
  const char* content;
};

struct run_input {
  const char* name;
  std::vector<const char*> args;
  const char* stdin_text;
  std::vector<input_file> files;
  std::vector<const char*> outputs;  // files the run writes, compared too
  bool piped = false;                // standard input a pipe, not the file
};

// Fills diversions 1 to 3 with 196608 bytes each: together past the
// in-memory budget, so they go to temporary files and come back.
const char* const diversion_input = R"(define(`dbl', `$1$1')dnl
define(`line', `0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+
')dnl
define(`block', dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(line))))))))))))dnl
divert(1)block`'divert(2)block`'divert(3)block`'divert(0)dnl
start
undivert(2)dnl
divert(4)undivert(1)tail
divert(0)end
)";

const std::vector<run_input> inputs = {
    {"definitions",
     {"-Dcli=value", "-Ugone"},
     R"(define(`foo', `Foo($1,$#,$*,$@)')foo(a, `b c', (d))
pushdef(`foo', `second')foo popdef(`foo')foo(x)
define(`rec', `ifelse(`$1', `0', `done', `$1 rec(decr($1))')')rec(12)
define(`all', `ifelse(`$#', `0', , `$1`'ifelse(`$#', `1', , `,all(shift($@))')')')all(a, b, c, d)
len(`hello') index(`hello world', `wor') substr(`hello world', 3, 5) translit(`hello', `a-z', `A-Z')
eval(`(1 << 20) + 7 * 3 - 100 / 7', 16, 8) eval(`2 ** 10 % 1000') incr(41) decr(1)
format(`%s|%5d|%-6x|%.3f|%c|%%', `str', 42, 255, 3.14159, 65)
defn(`foo') indir(`foo', 1) builtin(`len', `abc') ifdef(`cli', `cli') ifdef(`gone', `yes', `no')
changequote([, ])[quoted] changequote changecom(`/*', `*/')/* kept */ changecom
__file__ __line__ include(`inc.qz')sinclude(`missing.qz')sinclude(`inc.qz')undivert(`inc.qz')dumpdef(`foo', `rec')
qzwrap(`wrapped
')errprint(`to stderr
')undefine(`foo')foo
)",
     {{"inc.qz", "included text\n"}},
     {}},
    {"diversions", {}, diversion_input, {}, {}},
    {"diversions_synclines", {"-s"}, diversion_input, {}, {}},
    {"regex",
     {"--warn-macro-sequence"},
     R"(regexp(`hello world', `o w') regexp(`abcabc', `\(b\)\(c\)', `[\2\1\&]')
regexp(`x', `a++++++++++++') regexp(`aaa', `a+?*+', `\&')
patsubst(`one two three', `t\w+', `<\&>') patsubst(`a.b.c', `\.', `-')
patsubst(`line one
line two', `^line', `L') patsubst(`aaa bbb', `\(a\|b\)+', `[\1]')
patsubst(`abc', `', `-') patsubst(`word', `\(w\)\(o\)', `\2\1')
define(`seq', `$10 ${x}')regexp(`bad', `\(')
)",
     {},
     {}},
    {"word_syntax",
     {"-W", "[_a-zA-Z0-9.]+"},
     R"(define(`a.b', `dotted')a.b
changeword(`[_a-zA-Z][_a-zA-Z0-9]*')define(`plain', `P')plain a.b
changeword(`\([#]\)\([a-z]+\)')#define(`x', `y')#x x
)",
     {},
     {}},
    {"frozen_write",
     {"-F", "state.frz"},
     R"(define(`keep', `kept text')pushdef(`keep', `top')define(`alias', defn(`len'))
changequote(`[', `]')changecom(`@@')divert(2)in two
divert(-1)gone
divert(1)in one
)",
     {},
     {"state.frz"}},
    {"frozen_read",
     {"-R", "in.frz"},
     "keep alias([abc]) undivert\n",
     {{"in.frz",
       "# frozen\nV1\nQ1,1\n[]\nT4,9\nkeepkept text\nT4,3\nkeeptop\nF5,3\naliaslen\nF8,8\n"
       "undivertundivert\nD1,7\nin one\n\nD0,0\n\n"}},
     {}},
    {"tracing",
     {"-t", "foo", "-daeqcfilx", "--debugfile=debug.txt"},
     R"(define(`foo', `bar($@)')define(`bar', `[$1]')foo(`a', b)
traceon(`bar')bar(x)traceoff(`bar')debugmode(`-c')foo(y)debugmode
debugfile(`other.txt')foo(z)debugfile
)",
     {},
     {"debug.txt", "other.txt"}},
    // One text of 256 KiB: a chunk of its own, mapped, that grows in place
    // or moves.
    {"long_text",
     {},
     R"(define(`dbl', `$1$1')define(`s', dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(`0123456789abcdef')))))))))))))))dnl
len(s) len(s`'s) substr(s, 262140)
)",
     {},
     {}},
    // A pipe on standard input starts the reading thread and its relay.
    {"piped_input",
     {},
     R"(define(`x', `[$1]')x(piped) text
changequote([,])x([quoted, still])
)",
     {},
     {},
     true},
    {"commands",
     {},
     R"(syscmd(`echo run')sysval esyscmd(`printf captured') sysval
esyscmd(`exit 3')sysval syscmd(`true')
)",
     {},
     {}},
};

// ---------------------------------------------------------------------------
// Running one case

std::string read_file(const std::string& path, bool* exists = nullptr) {
  std::string out;
  bool found = test_support::read_file(path, &out);
  if (exists) *exists = found;
  return out;
}

struct outcome {
  int wait_status = 0;
  std::string out, err;
  std::map<std::string, std::string> files;  // absent files are not listed
  std::string leftover;                      // something left in the temporary directory
  unsigned long allocations = 0;
  bool fired = false;
};

std::string qz_binary;
std::string work_root;

// Prepares dir for one run of input and starts it; returns the pid.
pid_t start_run(const run_input& in, const std::string& dir, unsigned long fail_at) {
  test_support::remove_tree(dir);
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/tmp").c_str(), 0700);
  test_support::write_file_or_die(dir + "/stdin", in.stdin_text);
  for (const input_file& f : in.files)
    test_support::write_file_or_die(dir + "/" + f.path, f.content);
  test_support::spawn_request request;
  request.program = qz_binary;
  request.argv = {"qz"};
  request.argv.insert(request.argv.end(), in.args.begin(), in.args.end());
  request.dir = dir;
  request.set_env = {"TMPDIR=" + dir + "/tmp", "QZ_ALLOC_REPORT=" + dir + "/report", "QZPATH",
                     "POSIXLY_CORRECT",
                     fail_at ? "QZ_FAIL_ALLOC=" + std::to_string(fail_at) : "QZ_FAIL_ALLOC"};
  // Small enough for the pipe's buffer, so feeding it never waits for qz.
  request.stdin_pipe = in.piped;
  request.stdin_text = in.stdin_text;
  request.stdin_path = "stdin";
  request.stdout_path = "stdout";
  request.stderr_path = "stderr";
  return test_support::spawn(request);
}

outcome collect_run(const run_input& in, const std::string& dir, int wait_status) {
  outcome o;
  o.wait_status = wait_status;
  o.out = read_file(dir + "/stdout");
  o.err = read_file(dir + "/stderr");
  for (const char* path : in.outputs) {
    bool exists;
    std::string content = read_file(dir + "/" + path, &exists);
    if (exists) o.files[path] = content;
  }
  std::string command = "find '" + dir + "/tmp' -mindepth 1 | head -n 3";
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.leftover.append(buf, n);
    pclose(p);
  }
  std::string report = read_file(dir + "/report");
  int fired = 0;
  if (sscanf(report.c_str(), "%lu %d", &o.allocations, &fired) == 2) o.fired = fired != 0;
  return o;
}

std::string last_line(const std::string& s) {
  std::string t = s;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Empty when the run is sound, else what is wrong with it.
std::string judge(const outcome& normal, const outcome& o) {
  if (!o.leftover.empty()) return "left behind: " + o.leftover;
  if (WIFSIGNALED(o.wait_status))
    return std::string("ended by signal ") + strsignal(WTERMSIG(o.wait_status));
  int status = WEXITSTATUS(o.wait_status);
  if (o.err.find("INTERNAL ERROR") != std::string::npos) return "internal error: " + o.err;
  if (status == 0) {
    if (o.out != normal.out) return "status 0 with different output";
    if (o.err != normal.err) return "status 0 with different messages: " + o.err;
    if (o.files != normal.files) return "status 0 with different files written";
    return "";
  }
  if (status == 2) return "status 2: " + o.err;
  // A line names the failure: the program's report ("qz: memory exhausted",
  // the arenas' bare "memory exhausted", both last), or the report of a
  // system call that failed for memory (an include that could not be
  // opened, after which the run goes on to end with status 1).
  std::string last = last_line(o.err);
  if (last == "qz: memory exhausted" || last == "memory exhausted") return "";
  size_t from = 0;
  while (from < o.err.size()) {
    size_t nl = o.err.find('\n', from);
    if (nl == std::string::npos) nl = o.err.size();
    if (ends_with(o.err.substr(from, nl - from), ": Cannot allocate memory")) return "";
    from = nl + 1;
  }
  // The whole of stderr, so that a failure seen once can be told apart.
  return "status " + std::to_string(status) + " with last message: " + last +
         " (stderr: " + std::to_string(o.err.size()) + " bytes: " + o.err + ")";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s QZ_FAILING_ALLOC [JOBS] [INPUT_NAME]\n", argv[0]);
    return 2;
  }
  qz_binary = test_support::absolute_path(argv[1]);
  int jobs = argc > 2 ? atoi(argv[2]) : 4;
  if (jobs < 1) jobs = 1;
  const char* only = argc > 3 ? argv[3] : nullptr;
  work_root = test_support::make_scratch_dir("qz-alloc-failure");

  int failures = 0;
  unsigned long total_runs = 0;
  for (const run_input& in : inputs) {
    if (only && strcmp(only, in.name) != 0) continue;
    std::string base = work_root + "/" + in.name;
    int status;
    pid_t pid = start_run(in, base + ".normal", 0);
    waitpid(pid, &status, 0);
    outcome normal = collect_run(in, base + ".normal", status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || normal.allocations == 0) {
      printf("FAIL %s: the normal run did not succeed (%s)\n", in.name, normal.err.c_str());
      ++failures;
      continue;
    }
    // One slot per job; each slot reuses its own directory.
    std::vector<pid_t> slot_pid(jobs, 0);
    std::vector<unsigned long> slot_n(jobs, 0);
    unsigned long next = 1, fired = 0;
    int running = 0, bad = 0;
    auto finish = [&](int slot, int wait_status) {
      std::string dir = base + "." + std::to_string(slot);
      outcome o = collect_run(in, dir, wait_status);
      if (o.fired) ++fired;
      std::string wrong = judge(normal, o);
      if (!wrong.empty()) {
        if (bad < 20)
          printf("FAIL %s with allocation %lu failing: %s\n", in.name, slot_n[slot], wrong.c_str());
        ++bad;
      }
      slot_pid[slot] = 0;
      --running;
    };
    while (next <= normal.allocations || running > 0) {
      for (int slot = 0; slot < jobs && next <= normal.allocations; ++slot) {
        if (slot_pid[slot]) continue;
        slot_n[slot] = next;
        slot_pid[slot] = start_run(in, base + "." + std::to_string(slot), next++);
        ++running;
      }
      pid_t done = wait(&status);
      if (done < 0) break;
      for (int slot = 0; slot < jobs; ++slot)
        if (slot_pid[slot] == done) finish(slot, status);
    }
    total_runs += normal.allocations;
    printf("%s: %lu allocations, %lu failures injected, %d unsound runs\n", in.name,
           normal.allocations, fired, bad);
    failures += bad;
  }
  printf("alloc_failure: %lu runs, %d unsound\n", total_runs, failures);
  if (failures == 0)
    test_support::remove_tree(work_root);
  else
    printf("runs kept in %s\n", work_root.c_str());
  return failures == 0 ? 0 : 1;
}
