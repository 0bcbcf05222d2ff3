// Damaged frozen files: real frozen files, written by qz from a few inputs,
// are mutated (every byte flipped, a byte inserted and one deleted at every
// position, the file cut at every length, every number replaced by huge
// ones) and reloaded with -R.  Each load must either succeed whole (status
// 0, no message) or stop with one of the reader's messages located in the
// file (status 1, or 63 for a newer version); never crash or hang, and never
// allocate what a corrupt count claims: the loads run with every allocation
// above 64 MiB failing, so believing a count shows as "memory exhausted".
//
//   qz_frozen_mutation_runner QZ_BINARY
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::string qz_binary;
std::string dir;

// The states frozen: pushdef stacks, builtins under other names, changed
// delimiters, texts with line feeds, diversions in memory and a current
// diversion that is not the last one written.
const char* const frozen_inputs[] = {
    R"(define(`foo', `one')pushdef(`foo', `two
lines')define(`mylen', defn(`len'))changequote(`[', `]')changecom([//])
divert(3)three
divert(1)one[]divert(2)
)",
    R"(define(`a', `$1-$2')undefine(`eval')divert(-1)x
)",
};

std::string read_file(const std::string& path) {
  return test_support::file_text(path);
}

void write_file(const std::string& path, const std::string& content) {
  test_support::write_file_or_die(path, content);
}

// Runs qz in dir with args, stdin from the file named, stdout and stderr
// to files; returns the wait status.
int run_qz(const std::vector<std::string>& args, const std::string& stdin_path) {
  test_support::spawn_request request;
  request.program = qz_binary;
  request.argv = {"qz"};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.dir = dir;
  request.set_env = {"QZ_ALLOC_LIMIT=67108864", "TMPDIR=" + dir};
  request.stdin_path = stdin_path;
  request.stdout_path = "stdout";
  request.stderr_path = "stderr";
  request.time_limit = 20;
  return test_support::run(request).wait_status;
}

const std::regex reader_message(
    "qz:m\\.frz:[1-9][0-9]*: (expecting character `[\\s\\S]' in frozen file|"
    "expecting line feed in frozen file|ill-formed frozen file|"
    "ill-formed frozen file, version directive expected|integer overflow in frozen file|"
    "premature end of frozen file|frozen file version -?[0-9]+ greater than max supported of 1)\n");

// Empty when the load is sound.
std::string judge(int status) {
  std::string err = read_file(dir + "/stderr");
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  int code = WEXITSTATUS(status);
  if (code == 0) return err.empty() ? "" : "status 0 with a message: " + err;
  if (code != 1 && code != 63) return "status " + std::to_string(code) + ": " + err;
  if (!std::regex_match(err, reader_message)) return "status " + std::to_string(code) + ": " + err;
  bool version = err.find("greater than max") != std::string::npos;
  if (version != (code == 63)) return "status " + std::to_string(code) + ": " + err;
  return "";
}

int failures = 0;
int loads = 0;
int worker = 0;  // this process takes every jobs-th load, from worker on
int jobs = 1;

void load(const std::string& frozen, const std::string& what) {
  if (loads++ % jobs != worker) return;
  write_file(dir + "/m.frz", frozen);
  std::string wrong = judge(run_qz({"-R", "m.frz"}, "/dev/null"));
  if (wrong.empty()) return;
  if (failures < 20) printf("FAIL %s: %s\n", what.c_str(), wrong.c_str());
  ++failures;
}

void mutate(const std::string& f, int which) {
  std::string tag = "file " + std::to_string(which) + ": ";
  for (size_t i = 0; i < f.size(); ++i) {
    for (unsigned char x : {0x01, 0x80}) {
      std::string m = f;
      m[i] = static_cast<char>(m[i] ^ x);
      load(m, tag + "byte " + std::to_string(i) + " flipped by " + std::to_string(x));
    }
    std::string inserted = f.substr(0, i) + "9" + f.substr(i);
    load(inserted, tag + "a 9 inserted at " + std::to_string(i));
    std::string linefeed = f.substr(0, i) + "\n" + f.substr(i);
    load(linefeed, tag + "a line feed inserted at " + std::to_string(i));
    load(f.substr(0, i) + f.substr(i + 1), tag + "byte " + std::to_string(i) + " deleted");
    load(f.substr(0, i), tag + "cut at " + std::to_string(i));
  }
  // Every number of every record line, made huge.
  for (size_t i = 0; i < f.size(); ++i) {
    if (!isdigit(static_cast<unsigned char>(f[i])) ||
        (i > 0 && isdigit(static_cast<unsigned char>(f[i - 1]))))
      continue;
    size_t end = i;
    while (end < f.size() && isdigit(static_cast<unsigned char>(f[end]))) ++end;
    for (const char* huge :
         {"2147483647", "2147483648", "1000000000", "4294967297", "99999999999999999999"}) {
      load(f.substr(0, i) + huge + f.substr(end),
           tag + "number at " + std::to_string(i) + " set to " + huge);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s QZ_BINARY\n", argv[0]);
    return 2;
  }
  qz_binary = test_support::absolute_path(argv[1]);
  const std::string root = test_support::make_scratch_dir("qz-frozen-mutation");
  dir = root;
  std::vector<std::string> frozen_files;
  for (const char* input : frozen_inputs) {
    write_file(dir + "/in.qz", input);
    int status = run_qz({"-F", "base.frz", "in.qz"}, "/dev/null");
    frozen_files.push_back(read_file(dir + "/base.frz"));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || frozen_files.back().empty()) {
      printf("FAIL freezing: %s\n", read_file(dir + "/stderr").c_str());
      return 1;
    }
  }
  // Workers share the loads out, each in a directory of its own.
  jobs = 6;
  std::vector<pid_t> workers;
  for (int w = 0; w < jobs; ++w) {
    pid_t pid = fork();
    if (pid != 0) {
      workers.push_back(pid);
      continue;
    }
    worker = w;
    dir = root + "/" + std::to_string(w);
    mkdir(dir.c_str(), 0700);
    for (size_t i = 0; i < frozen_files.size(); ++i) {
      // The file as written loads, of course.
      load(frozen_files[i], "file " + std::to_string(i) + " unchanged");
      mutate(frozen_files[i], static_cast<int>(i));
    }
    fflush(stdout);
    _exit(failures == 0 ? 0 : 1);
  }
  bool sound = true;
  for (pid_t pid : workers) {
    int status;
    waitpid(pid, &status, 0);
    sound = sound && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // Counted here without running: worker -1 takes none.
  worker = -1;
  for (size_t i = 0; i < frozen_files.size(); ++i) {
    load(frozen_files[i], "");
    mutate(frozen_files[i], static_cast<int>(i));
  }
  printf("frozen_mutation: %d loads, %s\n", loads, sound ? "all sound" : "some unsound");
  test_support::remove_tree(root);
  return sound ? 0 : 1;
}
