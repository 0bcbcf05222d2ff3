// End-to-end runner: reads the *.case files of a directory (format in
// FORMAT.md), runs each case against the real binary in a fresh directory and
// compares standard output, standard error, exit status and files byte for
// byte.  Usage: qz_e2e_runner QZ_BINARY CASES_DIR [FILTER]
// Environment: QZ_E2E_STDIN=pipe feeds standard input through a pipe;
// QZ_E2E_EXCLUDE=TEXT skips the cases whose name holds TEXT.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

// Turns each case file into a list of test_case records, then runs them one after another. Section
// text passes from parse_case_file through apply_section into the record, and run_case plays the
// record back: directory, input files, optional setup command, then the command under test. Every
// mismatch is appended to one string, and a case passes when that string stays empty. Cases share
// no files, since each gets its own temporary directory, but all start from the runner's own
// environment as build_environment edits it.
extern char** environ;

namespace {

struct file_spec {
  std::string path;
  std::string content;
};

// One parsed case. The defaults are expectations too: a case with no stdout, stderr or status
// section demands empty output on both streams and exit status 0.
struct test_case {
  std::string name;
  std::string source;  // file:line, for messages
  std::vector<std::string> args;
  // Entries are NAME=value to set a variable or -NAME to remove one; build_environment applies
  // them in order.
  std::vector<std::string> env;
  std::vector<file_spec> files;
  std::vector<file_spec> expect_files;
  std::vector<std::string> no_files;
  std::string stdin_text, stdout_text, stderr_text, shell, setup;
  // Kept apart from the text so that an empty shell section still selects the shell run rather
  // than a direct run of qz.
  bool has_shell = false;
  bool skip_root = false;
  int status = 0;
};

// Gives 0 to 15, or -1 for a character that is no hex digit; unescape tests for that before it
// does arithmetic with the result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the text of sections marked esc. Whatever is not a known escape stays as written: \q
// remains two characters, and a lone backslash at the end is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        // Takes no further digits: \012 gives a NUL byte followed by the text 12.
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        // Here i is at the x, and exactly two hex digits must follow. For \x41 the byte is 4 * 16
        // + 1 = 65, the letter A; for \x4 at the end of the text the test fails and the characters
        // stay as they are.
        if (i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
          out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default:
        out += '\\';
        out += c;
        break;
    }
  }
  return out;
}

// Shows bytes so that a failing comparison reads as one clear diff.
std::string visible(const std::string& s) {
  std::string out;
  // The loop variable is unsigned so that bytes from 128 up compare as large values and print as
  // two digits; a UTF-8 é shows as \xc3\xa9.
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\\') {
      // Doubled so that a backslash and an n in the output cannot be mistaken for the mark of a
      // real newline.
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 32 || c >= 127) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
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

// A final newline ends the last line and adds no empty one, while blank lines inside are kept:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

using test_support::read_file;
using test_support::write_file;

// ===========================================================================
// Parsing case files

struct section {
  std::string kind;
  std::vector<std::string> words;  // the rest of the header line
  std::string content;
};

// Stores one finished section in the case. Single-valued kinds overwrite an earlier section of the
// same kind, while args, env and the file lists add to it.
bool apply_section(test_case* tc, const section& s, std::string* error) {
  bool esc = std::find(s.words.begin(), s.words.end(), "esc") != s.words.end();
  bool nonl = std::find(s.words.begin(), s.words.end(), "nonl") != s.words.end();
  std::string content = s.content;
  // Runs before decoding, so it strips the newline that ends the last line in the case file and
  // leaves one written as \n in an esc section alone.
  if (nonl && !content.empty() && content.back() == '\n') content.pop_back();
  auto decoded = [&](const std::string& t) { return esc ? unescape(t) : t; };
  // The path in the header, wherever the flags stand: "a.txt esc" and "esc a.txt" both give a.txt.
  // The path itself is not decoded.
  auto first_word = [&]() -> std::string {
    for (const auto& w : s.words)
      if (w != "esc" && w != "nonl") return w;
    return "";
  };
  if (s.kind == "args") {
    // Splitting comes before decoding, so an escaped \n ends up inside one argument instead of
    // starting another. A blank line here is an empty argument.
    for (const auto& line : split_lines(s.content)) tc->args.push_back(decoded(line));
  } else if (s.kind == "env") {
    for (const auto& line : split_lines(s.content)) tc->env.push_back(decoded(line));
  } else if (s.kind == "stdin") {
    tc->stdin_text = decoded(content);
  } else if (s.kind == "stdout") {
    tc->stdout_text = decoded(content);
  } else if (s.kind == "stderr") {
    tc->stderr_text = decoded(content);
  } else if (s.kind == "status") {
    // The number is read from the line below the header, not from the header itself.
    tc->status = atoi(s.content.c_str());
  } else if (s.kind == "file") {
    tc->files.push_back({first_word(), decoded(content)});
  } else if (s.kind == "expect-file") {
    tc->expect_files.push_back({first_word(), decoded(content)});
  } else if (s.kind == "no-file") {
    tc->no_files.push_back(first_word());
  } else if (s.kind == "shell") {
    tc->shell = decoded(content);
    tc->has_shell = true;
  } else if (s.kind == "setup") {
    tc->setup = decoded(content);
  } else if (s.kind == "skip-root") {
    tc->skip_root = true;
  } else {
    *error = "unknown section '" + s.kind + "'";
    return false;
  }
  return true;
}

// Appends the cases of one file to the list. A section is applied only when the next header or the
// end of the file closes it, so an unknown kind is reported then, without a line number.
bool parse_case_file(const std::string& path, const std::string& label,
                     std::vector<test_case>* cases) {
  std::string text;
  if (!read_file(path, &text)) {
    fprintf(stderr, "%s: cannot read\n", path.c_str());
    return false;
  }
  std::vector<std::string> lines = split_lines(text);
  test_case* tc = nullptr;
  section cur;
  bool in_section = false;
  std::string error;
  // at_case_end: blank lines before the next case (or the end of the file)
  // separate cases and belong to no section.
  auto flush = [&](bool at_case_end) -> bool {
    if (!in_section) return true;
    in_section = false;
    // For example "a\n\n\n" shrinks to "a\n", and a section of nothing but blank lines becomes
    // empty.
    if (at_case_end)
      while (cur.content.size() >= 1 && cur.content.back() == '\n' &&
             (cur.content.size() == 1 || cur.content[cur.content.size() - 2] == '\n'))
        cur.content.pop_back();
    return apply_section(tc, cur, &error);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("=== ", 0) == 0) {
      // The last section must go to the old case before push_back, which may move the vector's
      // elements and leave tc dangling; tc is set again right after.
      if (!flush(true)) break;
      cases->push_back(test_case{});
      tc = &cases->back();
      tc->name = line.substr(4);
      tc->source = label + ":" + std::to_string(i + 1);
    } else if (line.rfind("--- ", 0) == 0 && tc) {
      // Blank lines before another section of the same case are content and stay, so an expected
      // output can end in one.
      if (!flush(false)) break;
      std::vector<std::string> words = split_words(line.substr(4));
      cur = section{};
      if (!words.empty()) {
        cur.kind = words[0];
        cur.words.assign(words.begin() + 1, words.end());
      }
      in_section = true;
    } else if (in_section) {
      cur.content += line;
      cur.content += '\n';
    } else if (!tc && (line.empty() || line[0] == '#')) {
      // Comments and blank lines are skipped this way only before the first case; inside a section
      // a line starting with # is content.
      continue;
    } else if (!line.empty()) {
      error = "text outside a section";
      fprintf(stderr, "%s:%zu: %s\n", label.c_str(), i + 1, error.c_str());
      return false;
    }
  }
  // No header follows the last section, so it is applied here, unless the loop already stopped on
  // an error.
  if (error.empty()) flush(true);
  if (!error.empty()) {
    fprintf(stderr, "%s: %s\n", label.c_str(), error.c_str());
    return false;
  }
  return true;
}

// ===========================================================================
// Running a case

std::string make_temp_dir() {
  const char* base = getenv("E2E_TMP");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qz-e2e-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    perror("mkdtemp");
    exit(2);
  }
  return buf.data();
}

using test_support::remove_tree;

std::vector<std::string> build_environment(const test_case& tc, const std::string& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("QZPATH=", 0) == 0 || v.rfind("POSIXLY_CORRECT=", 0) == 0 ||
        v.rfind("TMPDIR=", 0) == 0 || v.rfind("PATH=", 0) == 0)
      continue;
    env.push_back(v);
  }
  const char* path = getenv("PATH");
  // The link to the tested binary in dir/bin comes first, so a plain qz in a shell or setup
  // command finds it before any installed one.
  env.push_back("PATH=" + dir + "/bin:" + (path ? path : "/usr/bin:/bin"));
  env.push_back("TMPDIR=" + dir + "/tmp");
  // Applied last, so a case can replace or remove even the PATH and TMPDIR set above.
  for (const auto& item : tc.env) {
    if (!item.empty() && item[0] == '-') {
      std::string name = item.substr(1) + "=";
      env.erase(std::remove_if(env.begin(), env.end(),
                               [&](const std::string& v) { return v.rfind(name, 0) == 0; }),
                env.end());
      continue;
    }
    // The name keeps its equals sign, so setting QZ=1 drops an old QZ= entry but not QZPATH=.
    std::string name = item.substr(0, item.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string& v) { return v.rfind(name, 0) == 0; }),
              env.end());
    env.push_back(item);
  }
  return env;
}

int run_process(const std::string& program, const std::vector<std::string>& argv,
                const std::vector<std::string>& env, const std::string& dir, bool with_io) {
  test_support::spawn_request request;
  request.program = program;
  request.argv = argv;
  request.environment = env;
  request.dir = dir;
  // Setup commands run without this, so the request names no capture files for them.
  if (with_io) {
    // QZ_E2E_STDIN=pipe feeds every case's standard input through a pipe,
    // which qz reads on a thread of its own, instead of from a file.
    const char* mode = getenv("QZ_E2E_STDIN");
    request.stdin_pipe = mode && strcmp(mode, "pipe") == 0;
    if (request.stdin_pipe && !read_file(dir + "/.stdin", &request.stdin_text)) {
      fprintf(stderr, "%s/.stdin: cannot read\n", dir.c_str());
      exit(2);
    }
    request.stdin_path = ".stdin";
    request.stdout_path = ".stdout";
    request.stderr_path = ".stderr";
  }
  return test_support::exit_code(test_support::run(request).wait_status);
}

// Looks for entries starting with qz- and appends each name with a leading space. A directory that
// cannot be opened counts as having none.
bool leftover_temp_dirs(const std::string& tmpdir, std::string* names) {
  DIR* d = opendir(tmpdir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, "qz-", 3) == 0) {
      found = true;
      *names += std::string(" ") + e->d_name;
    }
  }
  closedir(d);
  return found;
}

void report_mismatch(std::string* out, const char* what, const std::string& want,
                     const std::string& got) {
  *out += std::string("  ") + what + " differs\n  --- expected\n" + visible(want) +
          "\n  --- actual\n" + visible(got) + "\n";
}

// Expects why to be empty on entry, since the result is whether it still is at the end. After the
// command has run no check returns early, so one report shows all the differences.
bool run_case(const test_case& tc, const std::string& qz, std::string* why) {
  std::string dir = make_temp_dir();
  mkdir((dir + "/bin").c_str(), 0755);
  mkdir((dir + "/tmp").c_str(), 0755);
  if (symlink(qz.c_str(), (dir + "/bin/qz").c_str()) != 0) {
    *why = "cannot link the binary";
    remove_tree(dir);
    return false;
  }
  // Written before setup runs, so that the setup command can work on them, for instance to change
  // their modes.
  for (const auto& f : tc.files) write_file(dir + "/" + f.path, f.content);
  write_file(dir + "/.stdin", tc.stdin_text);
  std::vector<std::string> env = build_environment(tc, dir);
  if (!tc.setup.empty()) {
    int rc = run_process("/bin/sh", {"sh", "-c", tc.setup}, env, dir, false);
    if (rc != 0) {
      *why = "setup failed with status " + std::to_string(rc) + "\n";
      remove_tree(dir);
      return false;
    }
  }
  int status;
  if (tc.has_shell) {
    status = run_process("/bin/sh", {"sh", "-c", tc.shell}, env, dir, true);
  } else {
    std::vector<std::string> argv = {"qz"};
    argv.insert(argv.end(), tc.args.begin(), tc.args.end());
    status = run_process(qz, argv, env, dir, true);
  }
  std::string out, err;
  read_file(dir + "/.stdout", &out);
  read_file(dir + "/.stderr", &err);
  if (out != tc.stdout_text) report_mismatch(why, "stdout", tc.stdout_text, out);
  if (err != tc.stderr_text) report_mismatch(why, "stderr", tc.stderr_text, err);
  if (status != tc.status)
    *why += "  status " + std::to_string(status) + ", expected " + std::to_string(tc.status) + "\n";
  for (const auto& f : tc.expect_files) {
    std::string got;
    if (!read_file(dir + "/" + f.path, &got))
      *why += "  file " + f.path + " missing\n";
    else if (got != f.content)
      report_mismatch(why, ("file " + f.path).c_str(), f.content, got);
  }
  for (const auto& p : tc.no_files) {
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as existing.
    if (lstat((dir + "/" + p).c_str(), &st) == 0) *why += "  " + p + " exists\n";
  }
  std::string names;
  if (leftover_temp_dirs(dir + "/tmp", &names))
    *why += "  temporary directory left:" + names + "\n";
  remove_tree(dir);
  return why->empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s QZ_BINARY CASES_DIR [FILTER]\n", argv[0]);
    return 2;
  }
  std::string qz = argv[1];
  // The path becomes a symlink target inside the case directory, where a relative one would be
  // resolved from dir/bin instead of from here.
  if (qz[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) qz = std::string(cwd) + "/" + qz;
  }
  std::string cases_dir = argv[2];
  const char* filter = argc > 3 ? argv[3] : nullptr;
  // Cases whose name holds this text are skipped (and counted so): a build
  // that cannot run some cases, such as ThreadSanitizer's on a nesting
  // deeper than its own stack records hold, says which.
  const char* exclude = getenv("QZ_E2E_EXCLUDE");
  // An empty text is found in every name and would skip all cases, so it counts as unset.
  if (exclude && !*exclude) exclude = nullptr;
  // Writing to a pipe whose reader has already exited then fails with EPIPE instead of killing the
  // runner.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> files;
  if (DIR* d = opendir(cases_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".case") == 0) files.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting keeps runs and their reports comparable.
  std::sort(files.begin(), files.end());

  int passed = 0, failed = 0, skipped = 0;
  bool parse_error = false;
  for (const auto& f : files) {
    std::vector<test_case> cases;
    if (!parse_case_file(cases_dir + "/" + f, f, &cases)) {
      // None of this file's cases run, not even those before the error, but the other files still
      // do.
      parse_error = true;
      continue;
    }
    for (const auto& tc : cases) {
      // The filter may match the file name or the case name. Cases it leaves out are not counted,
      // unlike the skipped ones below.
      if (filter && f.find(filter) == std::string::npos &&
          tc.name.find(filter) == std::string::npos)
        continue;
      if ((tc.skip_root && geteuid() == 0) ||
          (exclude && tc.name.find(exclude) != std::string::npos)) {
        ++skipped;
        continue;
      }
      std::string why;
      if (run_case(tc, qz, &why)) {
        ++passed;
      } else {
        ++failed;
        printf("FAIL %s: %s\n%s\n", tc.source.c_str(), tc.name.c_str(), why.c_str());
      }
    }
  }
  // Adds one failure however many files did not parse, enough to make the exit status 1.
  if (parse_error) ++failed;
  printf("e2e: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
  return failed ? 1 : 0;
}
