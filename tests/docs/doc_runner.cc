// Runs the examples of a Markdown document against the real binary, so that
// a wrong or stale example in the user guide or in examples/ fails the suite.
//
//   qz_doc_runner QZ_BINARY DOCUMENT.md [DIRECTORY]
//
// The format is described in tests/docs/FORMAT.md.  In short: fenced blocks
// whose info string starts with `qz` (input), `sh` (the command), `output`
// or `stderr` (what is expected) form an example; the first input block after
// an expectation starts the next one.  All examples of a document run in one
// scratch directory, which starts as a copy of DIRECTORY when one is given,
// so files made by one example are there for the next, as for a reader who
// follows along.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct example {
  int line = 0;  // line of the first block, for messages
  std::vector<std::pair<std::string, std::string>> files;
  std::string stdin_text, command, stdout_text, stderr_text;
  bool has_stdin = false, has_command = false;
  bool has_stdout = false, has_stderr = false;
  int status = 0;
};

struct block {
  int line = 0;
  std::string kind;               // first word of the info string
  std::vector<std::string> keys;  // the other words
  std::string content;
};

bool read_file(const std::string& path, std::string* out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  fclose(f);
  return true;
}

bool write_file(const std::string& path, const std::string& content) {
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(content.data(), 1, content.size(), f) == content.size();
  return fclose(f) == 0 && ok;
}

std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

// Shows bytes so that a failing comparison reads as one clear diff; a runaway
// output is cut, since the first few lines tell what went wrong.
std::string visible(const std::string& s) {
  constexpr size_t shown_limit = 4096;
  std::string out;
  for (unsigned char c : s.substr(0, shown_limit)) {
    if (c == '\n') {
      out += "$\n";  // marks where each line ends, trailing blanks included
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 32 || c == 127) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > shown_limit) out += "\n... (" + std::to_string(s.size()) + " bytes in all)\n";
  return out;
}

std::string key_value(const block& b, const char* key) {
  std::string prefix = std::string(key) + "=";
  for (const auto& k : b.keys)
    if (k.rfind(prefix, 0) == 0) return k.substr(prefix.size());
  return "";
}

bool has_key(const block& b, const char* key) {
  for (const auto& k : b.keys)
    if (k == key) return true;
  return false;
}

// ===========================================================================
// Reading the document

bool is_example_kind(const std::string& kind) {
  return kind == "qz" || kind == "sh" || kind == "output" || kind == "stderr";
}

// Every fenced block of the document; blocks of other kinds are kept too, so
// that a heading between examples can be told apart from a block.
bool read_blocks(const std::string& text, const std::string& doc, std::vector<block>* blocks) {
  size_t pos = 0;
  int line = 0;
  block* open = nullptr;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line;
    if (open) {
      if (l == "```") {
        if (has_key(*open, "nonl") && !open->content.empty()) open->content.pop_back();
        open = nullptr;
      } else {
        open->content += l;
        open->content += '\n';
      }
    } else if (l.rfind("```", 0) == 0) {
      std::vector<std::string> words = split_words(l.substr(3));
      blocks->push_back(block{});
      open = &blocks->back();
      open->line = line;
      if (!words.empty()) {
        open->kind = words[0];
        open->keys.assign(words.begin() + 1, words.end());
      }
    }
  }
  if (open) {
    fprintf(stderr, "%s:%d: block not closed\n", doc.c_str(), open->line);
    return false;
  }
  return true;
}

bool group_examples(const std::vector<block>& blocks, const std::string& doc,
                    std::vector<example>* examples) {
  example cur;
  bool started = false;
  auto fail = [&](const block& b, const char* what) {
    fprintf(stderr, "%s:%d: %s\n", doc.c_str(), b.line, what);
    return false;
  };
  auto finish = [&]() {
    if (started) examples->push_back(cur);
    cur = example{};
    started = false;
  };
  for (const block& b : blocks) {
    if (!is_example_kind(b.kind)) continue;
    bool input = b.kind == "qz" || b.kind == "sh";
    if (input && (cur.has_stdout || cur.has_stderr)) finish();
    if (!started) {
      started = true;
      cur.line = b.line;
    }
    std::string status = key_value(b, "status");
    if (!status.empty()) cur.status = atoi(status.c_str());
    std::string file = key_value(b, "file");
    if (b.kind == "qz" && !file.empty()) {
      cur.files.push_back({file, b.content});
    } else if (b.kind == "qz") {
      if (cur.has_stdin) return fail(b, "a second standard input for one example");
      cur.has_stdin = true;
      cur.stdin_text = b.content;
    } else if (b.kind == "sh") {
      if (cur.has_command) return fail(b, "a second command for one example");
      cur.has_command = true;
      cur.command = b.content;
    } else if (b.kind == "output") {
      if (cur.has_stdout) return fail(b, "a second output block for one example");
      cur.has_stdout = true;
      cur.stdout_text = b.content;
    } else {
      if (cur.has_stderr) return fail(b, "a second stderr block for one example");
      cur.has_stderr = true;
      cur.stderr_text = b.content;
    }
  }
  finish();
  for (const example& e : *examples) {
    if (!e.has_stdout && !e.has_stderr) {
      fprintf(stderr, "%s:%d: example without an output or stderr block\n", doc.c_str(), e.line);
      return false;
    }
    if (!e.has_stdin && !e.has_command) {
      fprintf(stderr, "%s:%d: expectation without an input\n", doc.c_str(), e.line);
      return false;
    }
  }
  return true;
}

// ===========================================================================
// Running

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& dir, const std::string& program) {
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    exit(2);
  }
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(".doc/stdin", O_RDONLY);
    int out = open(".doc/stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(".doc/stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    alarm(20);  // a hung or endless example fails instead of hanging the suite
    execve(program.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The environment of a reader's shell, made predictable: qz first on PATH,
// a private TMPDIR, no QZPATH or POSIXLY_CORRECT, the C locale.
std::vector<std::string> environment(const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("QZPATH=", 0) == 0 || v.rfind("POSIXLY_CORRECT=", 0) == 0 ||
        v.rfind("TMPDIR=", 0) == 0 || v.rfind("PATH=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
        v.rfind("LANG=", 0) == 0)
      continue;
    env.push_back(v);
  }
  const char* path = getenv("PATH");
  env.push_back("PATH=" + dir + "/.doc/bin:" + (path ? path : "/usr/bin:/bin"));
  env.push_back("TMPDIR=" + dir + "/.doc/tmp");
  env.push_back("LC_ALL=C");
  return env;
}

bool run_example(const example& e, const std::string& qz, const std::string& dir,
                 const std::string& doc) {
  for (const auto& f : e.files) write_file(dir + "/" + f.first, f.second);
  write_file(dir + "/.doc/stdin", e.stdin_text);
  std::vector<std::string> env = environment(dir);
  int status =
      e.has_command ? run({"sh", "-c", e.command}, env, dir, "/bin/sh") : run({"qz"}, env, dir, qz);
  std::string out, err, report;
  read_file(dir + "/.doc/stdout", &out);
  read_file(dir + "/.doc/stderr", &err);
  // Absent expectations mean empty: an example never hides a stray warning.
  if (out != e.stdout_text)
    report += "  standard output differs\n  --- expected\n" + visible(e.stdout_text) +
              "  --- actual\n" + visible(out);
  if (err != e.stderr_text)
    report += "  standard error differs\n  --- expected\n" + visible(e.stderr_text) +
              "  --- actual\n" + visible(err);
  // qz removes its private temporary directory whatever happens.
  if (DIR* d = opendir((dir + "/.doc/tmp").c_str())) {
    while (dirent* entry = readdir(d))
      if (strncmp(entry->d_name, "qz-", 3) == 0)
        report += std::string("  temporary directory left behind: ") + entry->d_name + "\n";
    closedir(d);
  }
  if (status != e.status)
    report +=
        "  exit status " + std::to_string(status) + ", expected " + std::to_string(e.status) + "\n";
  if (report.empty()) return true;
  fprintf(stderr, "FAIL %s:%d\n%s", doc.c_str(), e.line, report.c_str());
  return false;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s QZ_BINARY DOCUMENT.md [DIRECTORY]\n", argv[0]);
    return 2;
  }
  std::string qz = absolute(argv[1]), doc = argv[2];
  std::string text;
  if (!read_file(doc, &text)) {
    fprintf(stderr, "%s: cannot read\n", doc.c_str());
    return 2;
  }
  std::vector<block> blocks;
  std::vector<example> examples;
  if (!read_blocks(text, doc, &blocks) || !group_examples(blocks, doc, &examples)) return 1;
  // A document that is run must have examples: a format slip that made the
  // runner see none would otherwise pass unnoticed.
  if (examples.empty()) {
    fprintf(stderr, "%s: no examples found\n", doc.c_str());
    return 1;
  }

  char tmpl[] = "/tmp/qz-doc-XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    return 2;
  }
  std::string dir = tmpl;
  std::string setup = "mkdir -p '" + dir + "/.doc/bin' '" + dir + "/.doc/tmp' && ln -s '" + qz +
                      "' '" + dir + "/.doc/bin/qz'";
  if (argc == 4) setup += " && cp -R '" + absolute(argv[3]) + "/.' '" + dir + "'";
  if (system(setup.c_str()) != 0) {
    fprintf(stderr, "cannot prepare %s\n", dir.c_str());
    return 2;
  }
  int failed = 0;
  for (const example& e : examples)
    if (!run_example(e, qz, dir, doc)) ++failed;
  std::string cleanup = "rm -rf '" + dir + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
  printf("%s: %zu examples, %d failed\n", doc.c_str(), examples.size(), failed);
  return failed == 0 ? 0 : 1;
}
