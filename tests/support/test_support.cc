/*
 * Gives the test runners their file helpers, scratch directories and child processes. A run is
 * described by a spawn_request: spawn forks and executes it with its standard streams redirected,
 * wait_child reaps it and collects its peak memory, and run does both in turn. run_on_input builds
 * on these, timing the run and reading its output back from files in the working directory. In the
 * child, a failure before the program starts shows only as exit status 120 (chdir), 121
 * (redirection) or 127 (exec).
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace test_support {

// The limit is tested only between blocks, so the text can run past it: a limit of 1 on a long
// file still gives 65536 bytes. When the file cannot be opened, *out is left as it was.
bool read_file(const std::string& path, std::string* out, size_t limit) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while (out->size() < limit && (n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

// A file that cannot be opened reads as empty text.
std::string file_text(const std::string& path, size_t limit) {
  std::string out;
  read_file(path, &out, limit);
  return out;
}

bool write_file(const std::string& path, const std::string& content) {
  // Makes each parent in turn: for "a/b/c", "a" and then "a/b". Results are ignored because an
  // existing directory also fails; a real failure shows in fopen.
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  // fclose comes first so that the file is closed even after a short write; it also reports errors
  // in flushing the buffer.
  return fclose(f) == 0 && ok;
}

void write_file_or_die(const std::string& path, const std::string& content) {
  if (write_file(path, content)) return;
  perror(path.c_str());
  exit(2);
}

void remove_tree(const std::string& path) {
  struct stat st;
  // lstat, so that a symbolic link to a directory is unlinked and not descended into.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* d = opendir(path.c_str())) {
      // Names are gathered and the directory closed before recursing, so a deep tree holds no
      // chain of open descriptors.
      std::vector<std::string> names;
      while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
      for (const std::string& name : names) remove_tree(path + "/" + name);
    }
    if (rmdir(path.c_str()) != 0)
      fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), strerror(errno));
    return;
  }
  if (unlink(path.c_str()) != 0)
    fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), strerror(errno));
}

std::string make_scratch_dir(const std::string& name) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror(tmpl.c_str());
    exit(2);
  }
  return buf.data();
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

namespace {

std::vector<std::string> child_environment(const spawn_request& r) {
  if (!r.environment.empty()) return r.environment;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& item : r.set_env) {
    // An item without '=' only removes the variable: substr then takes the whole item as the name.
    size_t eq = item.find('=');
    std::string prefix = item.substr(0, eq) + "=";
    for (size_t i = 0; i < env.size();)
      if (env[i].compare(0, prefix.size(), prefix) == 0)
        env.erase(env.begin() + static_cast<long>(i));
      else
        ++i;
    if (eq != std::string::npos) env.push_back(item);
  }
  return env;
}

// In the child: opens path (relative to the working directory) onto fd.
void redirect(int fd, const std::string& path, int flags) {
  int opened = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
  if (opened < 0) _exit(121);
  // open returns fd itself if that descriptor was closed; closing it then would undo the
  // redirection.
  if (opened != fd) {
    dup2(opened, fd);
    close(opened);
  }
}

}  // namespace

pid_t spawn(const spawn_request& r) {
  // Built before the fork: the child only makes system calls.
  std::vector<std::string> env = child_environment(r);
  // These point into r.argv and env, which must stay unchanged until execve.
  std::vector<char*> cargv, cenv;
  for (const std::string& a : r.argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (r.stdin_pipe && pipe(fds) != 0) {
    perror("pipe");
    exit(2);
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(2);
  }
  if (pid == 0) {
    if (!r.dir.empty() && chdir(r.dir.c_str()) != 0) _exit(120);
    if (r.stdin_pipe) {
      // The original pipe ends are closed by the loop below; a write end left open here would keep
      // the child from seeing end of file.
      dup2(fds[0], 0);
    } else {
      redirect(0, r.stdin_path, O_RDONLY);
    }
    redirect(1, r.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    redirect(2, r.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
    // The child sees only the descriptors it is given, whatever the runner inherited.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // Ignored signals and the signal mask survive execve, so they are reset here.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (r.time_limit) alarm(r.time_limit);  // a hang ends by SIGALRM
    execve(r.program.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  if (r.stdin_pipe) {
    close(fds[0]);
    // A child that stops reading early closes its end: that is its business.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < r.stdin_text.size()) {
      ssize_t n = write(fds[1], r.stdin_text.data() + done, r.stdin_text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  }
  return pid;
}

child_result wait_child(pid_t pid, pid_t* pid_out) {
  child_result result;
  rusage usage;
  pid_t done;
  while ((done = wait4(pid, &result.wait_status, 0, &usage)) < 0 && errno == EINTR) {
  }
  if (pid_out) *pid_out = done;
  // usage is filled in only when a child was reaped.
  if (done > 0) result.peak_kib = usage.ru_maxrss;
  return result;
}

child_result run(const spawn_request& request) {
  return wait_child(spawn(request));
}

captured_run run_on_input(const std::string& program, const std::vector<std::string>& argv,
                          const std::string& dir, unsigned time_limit, size_t output_limit) {
  spawn_request request;
  request.program = program;
  request.argv = argv;
  request.dir = dir;
  request.set_env = {"TMPDIR=" + dir};
  request.stdin_path = "in";
  request.stdout_path = "out";
  request.stderr_path = "err";
  request.time_limit = time_limit;
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  child_result child = run(request);
  clock_gettime(CLOCK_MONOTONIC, &end);
  captured_run r;
  r.wait_status = child.wait_status;
  r.peak_kib = child.peak_kib;
  r.seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
              static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
  r.out = file_text(dir + "/out", output_limit);
  r.err = file_text(dir + "/err", output_limit);
  return r;
}

// A run ended by SIGALRM (14) gives 142.
int exit_code(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace test_support
