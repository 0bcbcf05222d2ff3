// Fork runner of the whole-program fuzz targets.
//
// Coverage: libFuzzer reads the inline 8-bit counters of the section
// __sancov_cntrs after each run.  A child writes into its own copy of them,
// so it copies the whole section into a shared page as it exits and the
// parent copies it back before returning to the fuzzer.  Children are forked
// by a small fork server, not by the fuzzer itself (see "Fork server").
//
// Exit paths: the child registers an on_exit handler before run_driver
// registers its own exit-time actions, so the handler runs after them (the
// temporary directory is gone by then) and before the fuzzer's own at-exit
// check, which it skips by leaving with _exit.  A child that ends any other
// way (the fault report's _exit, a signal, a sanitizer's death) never marks
// the shared page as a clean exit, which makes the run a finding.  Runs the
// harness stops at its time or memory bound are not findings: an input may
// legitimately loop forever or grow without end.
//
// A busy machine: the time bound is the child's processor time, so a child
// that waits for a processor is not stopped early (a wall-time bound well
// above it catches one that gets none, and that child is run again).  Steps
// that a machine short of processes, memory or descriptors fails for a
// moment (fork, pipe, mmap, mkdtemp, a child opening its files) are tried
// again for up to a minute.  A child killed by SIGKILL that the harness did
// not send (the kernel's out-of-memory killer) is run again too.  What still
// fails is a failure of the harness, not a finding: it says "fuzz harness:
// ..." and ends the fuzzer with harness_failure_status, keeping no input.
#include "whole_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "support/stack_guard.h"

extern "C" {
// Bounds of the coverage counters, provided by the linker.
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
// Sanitizer interface: called when a sanitizer ends the process.
void __sanitizer_set_death_callback(void (*callback)(void));
}

namespace {

enum : int { child_exited = 1, child_died_by_sanitizer = 2, child_setup_failed = 3 };

struct shared_page {
  int outcome;             // child_exited, child_died_by_sanitizer, child_setup_failed or 0
  int status;              // exit status when child_exited
  int setup_errno;         // when child_setup_failed
  const char* setup_step;  // when child_setup_failed: a literal, the same in every process
  uint8_t counters[];
};

constexpr rlim_t output_file_limit = 256u << 20;
// How long a step failing for want of processes, memory or descriptors is
// tried again, and how often a run is repeated for a reason of the machine.
constexpr long retry_limit_ms = 60000;
constexpr int max_reruns = 2;

struct runner_state {
  char scratch[PATH_MAX] = "";
  shared_page* page = nullptr;
  size_t counter_count = 0;
};
runner_state runner;

// What the harness met, printed when the fuzzer ends (run.sh shows it).
struct harness_stats {
  long runs = 0;
  long stopped_cpu = 0;
  long stopped_memory = 0;
  long stopped_wall = 0;
  long rerun_starved = 0;
  long rerun_setup = 0;
  long rerun_killed = 0;
  long retries = 0;  // set-up steps tried again, in this process or the server
  long slowest_cpu_ms = 0;
  long slowest_wall_ms = 0;
};
harness_stats stats;

long elapsed_ms(const timespec& since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

void sleep_ms(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Errors by which a loaded machine refuses a step for a while.
bool transient(int err) {
  return err == EAGAIN || err == ENOMEM || err == ENFILE || err == EMFILE || err == ENOBUFS ||
         err == EINTR;
}

// Runs step() until it succeeds, fails for a lasting reason, or has failed
// for retry_limit_ms; pauses grow from 10 ms to 1 s.  On failure errno is
// the step's last error.
template <class step_fn>
bool retrying(step_fn step) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pause = 10;
  for (;;) {
    if (step()) return true;
    int err = errno;
    if (!transient(err) || elapsed_ms(start) > retry_limit_ms) {
      errno = err;
      return false;
    }
    ++stats.retries;
    sleep_ms(pause);
    pause = pause < 500 ? pause * 2 : 1000;
  }
}

void copy_counters_out() {
  if (runner.counter_count)
    memcpy(runner.page->counters, __start___sancov_cntrs, runner.counter_count);
}

void child_on_exit(int status, void*) {
  copy_counters_out();
  runner.page->status = status;
  runner.page->outcome = child_exited;
  _exit(status);
}

void child_on_sanitizer_death() {
  copy_counters_out();
  runner.page->outcome = child_died_by_sanitizer;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void remove_scratch() {
  if (runner.scratch[0]) nftw(runner.scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string scratch_path(const std::string& name) {
  return std::string(runner.scratch) + "/" + name;
}

[[noreturn]] void fail(const char* what, int err) {
  if (err)
    fprintf(stderr, "fuzz harness: %s: %s; not a finding: the harness cannot go on\n", what,
            strerror(err));
  else
    fprintf(stderr, "fuzz harness: %s; not a finding: the harness cannot go on\n", what);
  remove_scratch();
  _exit(harness_failure_status);
}

void write_file(const std::string& name, const std::string& content) {
  std::string path = scratch_path(name);
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) mkdir(scratch_path(name.substr(0, slash)).c_str(), 0700);
  bool written = retrying([&] {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
    int err = errno;
    if (fclose(f) != 0) return false;
    errno = err;
    return ok;
  });
  if (!written) fail(("cannot write " + path).c_str(), errno);
}

std::string read_file(const std::string& name) {
  std::string text;
  FILE* f = fopen(scratch_path(name).c_str(), "rb");
  if (!f) return text;
  char block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  fclose(f);
  return text;
}

// Empties the scratch directory between runs.
void clear_scratch() {
  DIR* dir = opendir(runner.scratch);
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(dir);
  for (const std::string& name : names)
    nftw(scratch_path(name).c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Temporary directories of qz ("qz-" and six characters) still present.
// Files of such names are the run's own (a debug file may be called so).
std::string leftover_temp_dirs() {
  std::string found;
  DIR* dir = opendir(runner.scratch);
  if (!dir) return found;
  while (dirent* e = readdir(dir)) {
    if (strncmp(e->d_name, "qz-", 3) != 0 || strlen(e->d_name) != 9) continue;
    struct stat info;
    if (stat(scratch_path(e->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      found += std::string(" ") + e->d_name;
  }
  closedir(dir);
  return found;
}

[[noreturn]] void finding(const char* what, const std::vector<std::string>& args) {
  std::string err = read_file("stderr");
  fprintf(stderr, "==== qz fuzz finding: %s\n==== arguments:", what);
  for (const std::string& a : args) fprintf(stderr, " [%s]", a.c_str());
  fprintf(stderr, "\n==== standard error of the run (last 8 KB):\n%s\n====\n",
          err.size() > 8192 ? err.c_str() + err.size() - 8192 : err.c_str());
  abort();
}

// A child that cannot set itself up says which step failed and why; the
// parent runs it again or gives up as a failure of the harness.
[[noreturn]] void child_setup_failure(const char* step) {
  runner.page->setup_errno = errno;
  runner.page->setup_step = step;
  runner.page->outcome = child_setup_failed;
  _exit(120);
}

// Writes the bytes of "stdin.txt" into the pipe, in pieces of 1 to 4096
// bytes (most of them short) and now and then after a pause of up to a
// millisecond, then ends; it dies with the child reading them.
[[noreturn]] void feed_pipe(int to, unsigned seed) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGPIPE, SIG_DFL);
  std::string text = read_file("stdin.txt");
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (size_t done = 0; done < text.size();) {
    uint32_t r = next();
    size_t piece = r & 0x100 ? (r >> 12) % 4096 + 1 : (r >> 12) % 16 + 1;
    if (piece > text.size() - done) piece = text.size() - done;
    if ((r & 0x7) == 0) {
      timespec pause{0, static_cast<long>((r >> 3) % 1000) * 1000};
      nanosleep(&pause, nullptr);
    }
    ssize_t n = write(to, text.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  _exit(0);
}

// The descriptor of the child's standard input.
int open_child_input(const child_input& input) {
  if (input.kind == child_input::file) return open("stdin.txt", O_RDONLY);
  if (input.kind != child_input::pipe) return open("/dev/null", O_RDONLY);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t writer = fork();
  if (writer < 0) return -1;
  if (writer == 0) {
    close(fds[0]);
    feed_pipe(fds[1], input.seed);
  }
  close(fds[1]);
  return fds[0];
}

// Standard streams, signals and limits of a child, in the scratch directory.
void prepare_child(const char* out_name, const char* err_name, const child_input& input) {
  if (chdir(runner.scratch) != 0) child_setup_failure("chdir to the scratch directory");
  setenv("TMPDIR", runner.scratch, 1);
  unsetenv("QZPATH");
  unsetenv("POSIXLY_CORRECT");
  int in = open_child_input(input);
  if (in < 0) child_setup_failure("open its standard input");
  int out = open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0) child_setup_failure("open its standard output");
  int err = open(err_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err < 0) child_setup_failure("open its standard error");
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  close(in);
  close(out);
  close(err);
  // The fuzzer's handlers must not act for the child.
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2})
    signal(signo, SIG_DFL);
  // Output that grows without end meets a file-size limit, which qz must
  // report as a write error.
  signal(SIGXFSZ, SIG_IGN);
  rlimit file_size{output_file_limit, output_file_limit};
  setrlimit(RLIMIT_FSIZE, &file_size);
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

[[noreturn]] void run_child(const std::vector<std::string>& args, const child_input& input) {
  prepare_child("stdout", "stderr", input);
  __sanitizer_set_death_callback(child_on_sanitizer_death);
  on_exit(child_on_exit, nullptr);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  // The guard measures from this frame, below the fuzzer's own.
  stack_guard_init();
  run_driver(static_cast<int>(args.size()), argv.data());
}

size_t resident_mb(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  if (fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
  fclose(f);
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) >> 20;
}

long ms_of(const timeval& t) {
  return t.tv_sec * 1000 + t.tv_usec / 1000;
}

// How a child's run ended.
enum : int { end_exited, end_cpu_bound, end_wall_bound, end_memory_bound, end_no_fork };

struct reply {
  int end;
  int wstatus;  // when end_exited
  int error;    // errno of the fork when end_no_fork
  int retries;  // set-up steps the server tried again
  long cpu_ms;  // processor time of the child
  long wall_ms;
};

// Waits for the child, stopping it at a bound.  A process descriptor wakes
// the wait as soon as the child ends; without one (older kernels) the wait
// polls.  The processor time is the whole process's (every thread's).
void wait_bounded(pid_t pid, const run_bounds& bounds, reply* rep) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  clockid_t cpu_clock;
  bool have_cpu_clock = clock_getcpuclockid(pid, &cpu_clock) == 0;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    rusage usage;
    pid_t r = wait4(pid, &rep->wstatus, WNOHANG, &usage);
    if (r == pid) {
      rep->end = end_exited;
      rep->cpu_ms = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
      break;
    }
    if (r < 0 && errno != EINTR) {
      perror("fuzz harness: the fork server's waitpid");
      _exit(1);
    }
    long wall = elapsed_ms(start);
    long cpu = wall;
    timespec used;
    if (have_cpu_clock && clock_gettime(cpu_clock, &used) == 0)
      cpu = used.tv_sec * 1000 + used.tv_nsec / 1000000;
    int stop = -1;
    if (cpu > bounds.cpu_ms)
      stop = end_cpu_bound;
    else if (wall > bounds.wall_ms)
      stop = end_wall_bound;
    else if (wall > 20 && resident_mb(pid) > bounds.rss_limit_mb)
      stop = end_memory_bound;
    if (stop >= 0) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &rep->wstatus, 0) < 0 && errno == EINTR) {
      }
      rep->end = stop;
      rep->cpu_ms = cpu;
      break;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, 10);
    } else {
      sleep_ms(1);
    }
  }
  rep->wall_ms = elapsed_ms(start);
  if (pidfd >= 0) close(pidfd);
}

// ===========================================================================
// Fork server
//
// Forking the fuzzer itself for every input copies its page tables, which
// grow with its corpus and feature tables and made the fork cost more than
// the run.  So a small server process is forked once, before the fuzzer
// builds any of that, and it forks the children.  The scratch directory and
// the shared page are set up before it starts, so it and every child share
// them with the fuzzer.

enum : int { request_run = 1, request_exec = 2 };

struct request {
  int kind;
  run_bounds bounds;
  child_input input;
  size_t payload;  // bytes of NUL-terminated words that follow
};

bool read_all(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t r = write(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

[[noreturn]] void exec_reference(const std::vector<std::string>& words, const child_input& input) {
  prepare_child("ref.stdout", "ref.stderr", input);
  std::vector<char*> argv;
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(const_cast<char*>(words[i].c_str()));
  argv.push_back(nullptr);
  execv(words[0].c_str(), argv.data());
  child_setup_failure("execv the reference binary");
}

// Dies with its parent, so that no child outlives the harness unbounded.
void die_with_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
}

[[noreturn]] void serve(int in, int out) {
  pid_t self = getpid();
  for (;;) {
    request r;
    if (!read_all(in, &r, sizeof r)) _exit(0);
    std::string payload(r.payload, '\0');
    if (!read_all(in, payload.data(), payload.size())) _exit(0);
    std::vector<std::string> words;
    for (size_t i = 0; i < payload.size();) {
      size_t n = strlen(payload.c_str() + i);
      words.emplace_back(payload, i, n);
      i += n + 1;
    }
    long retries_before = stats.retries;
    pid_t pid = -1;
    reply rep{};
    if (!retrying([&] { return (pid = fork()) >= 0; })) {
      rep.end = end_no_fork;
      rep.error = errno;
    } else if (pid == 0) {
      close(in);
      close(out);
      die_with_parent(self);
      if (r.kind == request_exec) exec_reference(words, r.input);
      run_child(words, r.input);
    } else {
      wait_bounded(pid, r.bounds, &rep);
    }
    rep.retries = static_cast<int>(stats.retries - retries_before);
    if (!write_all(out, &rep, sizeof rep)) _exit(0);
  }
}

struct server_state {
  pid_t pid = -1;
  int to = -1;    // requests
  int from = -1;  // replies
} server;

void start_server() {
  int requests[2], replies[2];
  if (!retrying([&] { return pipe(requests) == 0; }) ||
      !retrying([&] { return pipe(replies) == 0; }))
    fail("cannot make the fork server's pipes", errno);
  fflush(nullptr);
  pid_t parent = getpid();
  pid_t pid = -1;
  if (!retrying([&] { return (pid = fork()) >= 0; })) fail("cannot fork the fork server", errno);
  if (pid == 0) {
    die_with_parent(parent);
    close(requests[1]);
    close(replies[0]);
    serve(requests[0], replies[1]);
  }
  server.pid = pid;
  close(requests[0]);
  close(replies[1]);
  server.to = requests[1];
  server.from = replies[0];
}

// One child through the server.
reply run_through_server(int kind, const std::vector<std::string>& words, const run_bounds& bounds,
                         const child_input& input) {
  std::string payload;
  for (const std::string& w : words) payload.append(w.c_str(), strlen(w.c_str()) + 1);
  request r{kind, bounds, input, payload.size()};
  reply rep;
  if (!write_all(server.to, &r, sizeof r) ||
      !write_all(server.to, payload.data(), payload.size()) ||
      !read_all(server.from, &rep, sizeof rep)) {
    int wstatus = 0;
    char what[96] = "the fork server is gone";
    if (waitpid(server.pid, &wstatus, WNOHANG) == server.pid) {
      if (WIFSIGNALED(wstatus))
        snprintf(what, sizeof what, "the fork server was killed by signal %d (%s)",
                 WTERMSIG(wstatus), strsignal(WTERMSIG(wstatus)));
      else
        snprintf(what, sizeof what, "the fork server ended with status %d", WEXITSTATUS(wstatus));
    }
    fail(what, 0);
  }
  stats.retries += rep.retries;
  return rep;
}

void print_stats() {
  if (stats.runs == 0) return;
  fprintf(stderr,
          "fuzz harness: %ld runs; slowest %ld ms of processor time, %ld ms of wall time; "
          "stopped at the bound of processor time %ld, of memory %ld, of wall time %ld; "
          "run again: %ld starved, %ld failed to set up, %ld killed from outside; "
          "set-up steps tried again %ld\n",
          stats.runs, stats.slowest_cpu_ms, stats.slowest_wall_ms, stats.stopped_cpu,
          stats.stopped_memory, stats.stopped_wall, stats.rerun_starved, stats.rerun_setup,
          stats.rerun_killed, stats.retries);
}

// A child through the server, run again for reasons of the machine: a set-up
// step failed for want of resources, it was starved of the processor until
// the wall-time bound, or it was killed by a SIGKILL the harness did not send
// (the harness's own kills are reported as stops).  files, when given, are
// written to the emptied scratch directory before each try.
reply run_tried(int kind, const std::vector<std::string>& words, const run_bounds& bounds,
                const std::vector<scratch_file>* files, const child_input& input) {
  for (int attempt = 0;; ++attempt) {
    if (files) {
      clear_scratch();
      for (const scratch_file& f : *files) write_file(f.name, f.content);
    }
    runner.page->outcome = 0;
    reply rep = run_through_server(kind, words, bounds, input);
    ++stats.runs;
    if (rep.cpu_ms > stats.slowest_cpu_ms) stats.slowest_cpu_ms = rep.cpu_ms;
    if (rep.wall_ms > stats.slowest_wall_ms) stats.slowest_wall_ms = rep.wall_ms;
    if (rep.end == end_no_fork) fail("cannot fork a child", rep.error);
    bool again = attempt < max_reruns;
    if (runner.page->outcome == child_setup_failed) {
      int err = runner.page->setup_errno;
      if (!again || !transient(err)) {
        std::string what = std::string("a child cannot ") + runner.page->setup_step;
        fail(what.c_str(), err);
      }
      ++stats.rerun_setup;
      sleep_ms(1000);
      continue;
    }
    if (runner.page->outcome == child_died_by_sanitizer) return rep;
    if (rep.end == end_wall_bound && again) {
      ++stats.rerun_starved;
      fprintf(stderr,
              "fuzz harness: a child had %ld ms of processor time in %ld ms; running it again\n",
              rep.cpu_ms, rep.wall_ms);
      continue;
    }
    if (rep.end == end_exited && WIFSIGNALED(rep.wstatus) && WTERMSIG(rep.wstatus) == SIGKILL) {
      if (!again)
        fail("a child was killed by SIGKILL three times, not by the harness (out of memory?)", 0);
      ++stats.rerun_killed;
      fprintf(stderr,
              "fuzz harness: a child was killed by SIGKILL, not by the harness; running it "
              "again\n");
      sleep_ms(1000);
      continue;
    }
    if (rep.end == end_cpu_bound) ++stats.stopped_cpu;
    if (rep.end == end_memory_bound) ++stats.stopped_memory;
    if (rep.end == end_wall_bound) ++stats.stopped_wall;
    return rep;
  }
}

}  // namespace

void init_whole_run() {
  if (runner.page) return;
  // A server that is gone must show as a failed write, not end the fuzzer
  // without a word; children set the default back.
  signal(SIGPIPE, SIG_IGN);
  const char* tmp = getenv("QZ_FUZZ_TMPDIR");
  char name[sizeof runner.scratch];
  int length = snprintf(name, sizeof name, "%s/qz-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (length < 0 || static_cast<size_t>(length) >= sizeof name)
    fail("the scratch directory's name (QZ_FUZZ_TMPDIR) is too long", 0);
  // mkdtemp leaves its template changed when it fails.
  if (!retrying([&] {
        memcpy(runner.scratch, name, sizeof name);
        return mkdtemp(runner.scratch) != nullptr;
      })) {
    int err = errno;
    runner.scratch[0] = '\0';
    fail(("cannot make a scratch directory " + std::string(name)).c_str(), err);
  }
  if (__start___sancov_cntrs && __stop___sancov_cntrs)
    runner.counter_count = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
  size_t size = sizeof(shared_page) + runner.counter_count;
  void* p = MAP_FAILED;
  if (!retrying([&] {
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return p != MAP_FAILED;
      }))
    fail("cannot map the page shared with the children", errno);
  runner.page = static_cast<shared_page*>(p);
  start_server();
  atexit(remove_scratch);
  atexit(print_stats);
}

// Called by libFuzzer before it sets anything up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  init_whole_run();
  return 0;
}

std::string read_scratch_file(const std::string& name) {
  return read_file(name);
}

int run_reference(const std::string& binary, const std::vector<std::string>& args,
                  const run_bounds& bounds, const child_input& input) {
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  reply rep = run_tried(request_exec, words, bounds, nullptr, input);
  if (rep.end != end_exited) return -1;
  return WIFEXITED(rep.wstatus) ? WEXITSTATUS(rep.wstatus) : 128 + WTERMSIG(rep.wstatus);
}

void report_finding(const char* what, const std::vector<std::string>& args) {
  finding(what, args);
}

void harness_failure(const char* what, int errno_value) {
  fail(what, errno_value);
}

namespace {

// Whether the last line of a run's standard error is the report of the
// exit-time check of standard output or input.
bool ends_at_stream_check(const std::string& err) {
  size_t end = err.size();
  if (end > 0 && err[end - 1] == '\n') --end;
  size_t start = err.rfind('\n', end ? end - 1 : 0);
  start = start == std::string::npos ? 0 : start + 1;
  std::string last = err.substr(start, end - start);
  for (const char* report : {"qz: write error", "qz: error closing file"})
    if (last.compare(0, strlen(report), report) == 0) return true;
  return false;
}

}  // namespace

int run_whole(const std::vector<std::string>& args, const std::vector<scratch_file>& files,
              const run_bounds& bounds, const child_input& input) {
  init_whole_run();
  reply rep = run_tried(request_run, args, bounds, &files, input);
  int outcome = runner.page->outcome;
  if (outcome == child_died_by_sanitizer) finding("sanitizer report", args);
  if (rep.end != end_exited) {
    if (getenv("QZ_FUZZ_VERBOSE")) fprintf(stderr, "---- stopped at a bound\n");
    clear_scratch();
    return -1;
  }
  int wstatus = rep.wstatus;
  if (WIFSIGNALED(wstatus)) {
    static char what[64];
    snprintf(what, sizeof what, "killed by signal %d (%s)", WTERMSIG(wstatus),
             strsignal(WTERMSIG(wstatus)));
    finding(what, args);
  }
  // The exit-time check of the standard streams ends the process at once
  // (_exit) when it finds an error, so the child's exit handler never runs:
  // with its message last, that is the normal end of a run whose output met
  // the file-size limit.
  if (outcome != child_exited && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1 &&
      ends_at_stream_check(read_file("stderr"))) {
    runner.page->status = 1;
    outcome = child_exited;
  }
  if (outcome != child_exited) {
    static char what[80];
    snprintf(what, sizeof what, "ended with status %d without the normal exit path (fault report?)",
             WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1);
    finding(what, args);
  }
  if (runner.counter_count)
    memcpy(__start___sancov_cntrs, runner.page->counters, runner.counter_count);
  // QZ_FUZZ_VERBOSE=1 shows what each run said, to check a harness change.
  if (getenv("QZ_FUZZ_VERBOSE")) {
    fprintf(stderr, "---- status %d, %ld ms of processor time, standard error:\n%s",
            runner.page->status, rep.cpu_ms, read_file("stderr").c_str());
  }
  // Output cut at the file-size limit was lost: the run must not succeed.
  struct stat out_info;
  if (runner.page->status == 0 && stat(scratch_path("stdout").c_str(), &out_info) == 0 &&
      static_cast<rlim_t>(out_info.st_size) >= output_file_limit)
    finding("output reached the file-size limit, yet the status is 0", args);
  std::string left = leftover_temp_dirs();
  if (!left.empty()) finding(("temporary directory left behind:" + left).c_str(), args);
  return runner.page->status;
}

// The fuzzer process is forked once per input: a small quarantine keeps it,
// and so every fork, small.  Allocations beyond the limit fail like an
// exhausted machine's, which qz must report as "memory exhausted".
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=8:allocator_may_return_null=1:"
         "max_allocation_size_mb=512";
}
