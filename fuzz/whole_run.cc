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
#include "whole_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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

enum : int { child_exited = 1, child_died_by_sanitizer = 2 };

struct shared_page {
  int outcome;  // child_exited or child_died_by_sanitizer, 0 otherwise
  int status;   // exit status when child_exited
  uint8_t counters[];
};

constexpr rlim_t output_file_limit = 256u << 20;

struct runner_state {
  char scratch[64] = "";
  shared_page* page = nullptr;
  size_t counter_count = 0;
};
runner_state runner;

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

void write_file(const std::string& name, const std::string& content) {
  std::string path = scratch_path(name);
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) mkdir(scratch_path(name.substr(0, slash)).c_str(), 0700);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0) {
    fprintf(stderr, "fuzz harness: cannot write %s\n", path.c_str());
    abort();
  }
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

// Standard streams, signals and limits of a child, in the scratch directory.
void prepare_child(const char* out_name, const char* err_name) {
  if (chdir(runner.scratch) != 0) _exit(120);
  setenv("TMPDIR", runner.scratch, 1);
  unsetenv("QZPATH");
  unsetenv("POSIXLY_CORRECT");
  int in = open("/dev/null", O_RDONLY);
  int out = open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = open(err_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(121);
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

[[noreturn]] void run_child(const std::vector<std::string>& args) {
  prepare_child("stdout", "stderr");
  __sanitizer_set_death_callback(child_on_sanitizer_death);
  on_exit(child_on_exit, nullptr);

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
  argv.push_back(nullptr);
  // The guard measures from this frame, below the fuzzer's own.
  stack_guard_init();
  run_driver(static_cast<int>(args.size()), argv.data());
}

long elapsed_ms(const timespec& since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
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

// Waits for the child; true when it ended by itself, false when a bound
// stopped it.  A process descriptor wakes the wait as soon as the child ends;
// without one (older kernels) the wait polls.
bool wait_bounded(pid_t pid, const run_bounds& bounds, int* wstatus) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  for (;;) {
    pid_t r = waitpid(pid, wstatus, WNOHANG);
    if (r == pid) {
      ended = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      perror("fuzz harness: waitpid");
      abort();
    }
    long ms = elapsed_ms(start);
    if (ms > bounds.time_ms || (ms > 20 && resident_mb(pid) > bounds.rss_limit_mb)) {
      kill(pid, SIGKILL);
      while (waitpid(pid, wstatus, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, 10);
    } else {
      timespec pause{0, 200000};
      nanosleep(&pause, nullptr);
    }
  }
  if (pidfd >= 0) close(pidfd);
  return ended;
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
  size_t payload;  // bytes of NUL-terminated words that follow
};

struct reply {
  int ended;  // false: a bound stopped the child
  int wstatus;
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

[[noreturn]] void exec_reference(const std::vector<std::string>& words) {
  prepare_child("ref.stdout", "ref.stderr");
  std::vector<char*> argv;
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(const_cast<char*>(words[i].c_str()));
  argv.push_back(nullptr);
  execv(words[0].c_str(), argv.data());
  _exit(127);
}

[[noreturn]] void serve(int in, int out) {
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
    pid_t pid = fork();
    if (pid < 0) _exit(1);
    if (pid == 0) {
      close(in);
      close(out);
      if (r.kind == request_exec) exec_reference(words);
      run_child(words);
    }
    reply rep{0, 0};
    rep.ended = wait_bounded(pid, r.bounds, &rep.wstatus);
    if (!write_all(out, &rep, sizeof rep)) _exit(0);
  }
}

struct server_state {
  int to = -1;    // requests
  int from = -1;  // replies
} server;

void start_server() {
  int requests[2], replies[2];
  if (pipe(requests) != 0 || pipe(replies) != 0) {
    perror("fuzz harness: pipe");
    abort();
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fuzz harness: fork");
    abort();
  }
  if (pid == 0) {
    close(requests[1]);
    close(replies[0]);
    serve(requests[0], replies[1]);
  }
  close(requests[0]);
  close(replies[1]);
  server.to = requests[1];
  server.from = replies[0];
}

// One child through the server; returns whether it ended by itself.
bool run_through_server(int kind, const std::vector<std::string>& words, const run_bounds& bounds,
                        int* wstatus) {
  std::string payload;
  for (const std::string& w : words) payload.append(w.c_str(), strlen(w.c_str()) + 1);
  request r{kind, bounds, payload.size()};
  reply rep;
  if (!write_all(server.to, &r, sizeof r) ||
      !write_all(server.to, payload.data(), payload.size()) ||
      !read_all(server.from, &rep, sizeof rep)) {
    fprintf(stderr, "fuzz harness: the fork server is gone\n");
    abort();
  }
  *wstatus = rep.wstatus;
  return rep.ended;
}

}  // namespace

void init_whole_run() {
  if (runner.page) return;
  const char* tmp = getenv("QZ_FUZZ_TMPDIR");
  snprintf(runner.scratch, sizeof runner.scratch, "%s/qz-fuzz-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(runner.scratch)) {
    perror("fuzz harness: mkdtemp");
    abort();
  }
  if (__start___sancov_cntrs && __stop___sancov_cntrs)
    runner.counter_count = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
  size_t size = sizeof(shared_page) + runner.counter_count;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    perror("fuzz harness: mmap");
    abort();
  }
  runner.page = static_cast<shared_page*>(p);
  start_server();
  atexit(remove_scratch);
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
                  const run_bounds& bounds) {
  std::vector<std::string> words{binary};
  words.insert(words.end(), args.begin(), args.end());
  int wstatus = 0;
  if (!run_through_server(request_exec, words, bounds, &wstatus)) return -1;
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 127) {
    fprintf(stderr, "fuzz harness: cannot run %s\n", binary.c_str());
    abort();
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

void report_finding(const char* what, const std::vector<std::string>& args) {
  finding(what, args);
}

int run_whole(const std::vector<std::string>& args, const std::vector<scratch_file>& files,
              const run_bounds& bounds) {
  init_whole_run();
  clear_scratch();
  for (const scratch_file& f : files) write_file(f.name, f.content);
  runner.page->outcome = 0;
  int wstatus = 0;
  bool ended = run_through_server(request_run, args, bounds, &wstatus);
  int outcome = runner.page->outcome;
  if (outcome == child_died_by_sanitizer) finding("sanitizer report", args);
  if (!ended) {
    if (getenv("QZ_FUZZ_VERBOSE")) fprintf(stderr, "---- stopped at a bound\n");
    clear_scratch();
    return -1;
  }
  if (WIFSIGNALED(wstatus)) {
    static char what[64];
    snprintf(what, sizeof what, "killed by signal %d (%s)", WTERMSIG(wstatus),
             strsignal(WTERMSIG(wstatus)));
    finding(what, args);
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
    fprintf(stderr, "---- status %d, standard error:\n%s", runner.page->status,
            read_file("stderr").c_str());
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
