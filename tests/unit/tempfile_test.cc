/*
 * Checks unique name generation, the private temporary directory and its file registry, the
 * descriptor helpers, and the cleanup done when a signal ends the process. Tests work in scratch
 * directories from fresh_dir, and tmpdir_override points TMPDIR at them where placement matters;
 * the closing rmdir succeeds only if nothing is left inside. Messages are checked by capturing
 * stderr around the call. For signals, the parent forks and runs this same binary again with the
 * request in an environment variable. The child makes a directory and a file and raises the
 * signal, then the parent judges the wait status and looks for leftovers.
 */
#include "output/tempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/file_ops.h"

namespace {

const std::string name_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string fresh_dir() {
  char tmpl[] = "/tmp/qz-tftest-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the template must be a writable array; the
  // return copies it into a string.
  if (!mkdtemp(tmpl)) abort();
  return tmpl;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives the same empty list as one with no entries.
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(d);
  return names;
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

mode_t permissions(const std::string& path) {
  struct stat st;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so comparing with
  // 0600 also shows those are clear. A failed stat gives 0, which matches none of the modes tested
  // here.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Restores TMPDIR when a test is done with it.
struct tmpdir_override {
  std::string saved;
  // Tells an unset TMPDIR from one set to an empty string; the first must be unset again, not set
  // to "".
  bool had;
  explicit tmpdir_override(const char* value) {
    const char* old = getenv("TMPDIR");
    had = old != nullptr;
    // Copied, because the pointer from getenv may not survive the setenv below.
    if (had) saved = old;
    if (value)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~tmpdir_override() {
    if (had)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
};

// ===========================================================================
// Unique names

TEST(GenTempname, RejectsBadTemplates) {
  // The six X's must be there and must come last: "XXXXX" has only five, and "XXXXXXa" has six but
  // ends in another character.
  const char* bad[] = {"", "XXXXX", "abcXXXXXy", "XXXXXXa", "/tmp/qzXXXXX"};
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    std::string copy = t;
    errno = 0;
    EXPECT_EQ(__gen_tempname(copy.data(), tempname_kind::file), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(copy, t);  // untouched
  }
}

TEST(GenTempname, FilesAndDirectoriesFromTheLetterSet) {
  std::string dir = fresh_dir();
  std::set<std::string> names;
  for (int i = 0; i < 40; ++i) {
    tempname_kind kind = i % 2 ? tempname_kind::directory : tempname_kind::file;
    std::string t = dir + "/pfXXXXXX";
    // An arbitrary value that would show any change made to errno by a successful call.
    errno = 1234;
    int rc = __gen_tempname(t.data(), kind);
    ASSERT_GE(rc, 0) << strerror(errno);
    EXPECT_EQ(errno, 1234);  // success leaves the error number alone
    std::string suffix = t.substr(t.size() - 6);
    EXPECT_EQ(suffix.find_first_not_of(name_chars), std::string::npos) << suffix;
    // Each entry is deleted before the next is made, so the file system would not object to a
    // repeated name; only this set, shared by files and directories, notices one.
    EXPECT_TRUE(names.insert(suffix).second) << "repeated name " << suffix;
    if (kind == tempname_kind::file) {
      EXPECT_GT(rc, 2);
      EXPECT_EQ(permissions(t), 0600u);
      close(rc);
      unlink(t.c_str());
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(permissions(t), 0700u);
      rmdir(t.c_str());
    }
  }
  rmdir(dir.c_str());
}

// Names made from the time and the process id alone can be guessed, and
// created first, by anyone on the machine.
TEST(GenTempname, SameMicrosecondAndProcessGiveDifferentStarts) {
  struct timespec now = {1700000000, 123456000};
  std::set<uint64_t> starts;
  // All three arguments are the same in the eight calls, so the values can differ only through
  // something else that the function mixes in.
  for (int i = 0; i < 8; ++i) starts.insert(tempname_next_value(42, now, 4321));
  EXPECT_EQ(starts.size(), 8u);
  // The first name tried comes from the six low base-62 digits of the start.
  std::set<uint64_t> first_names;
  // 62^6 is 56800235584. Starts that differ by a multiple of it would be distinct numbers and
  // still spell the same six letters, so the remainders are compared too.
  for (uint64_t v : starts) first_names.insert(v % (62ull * 62 * 62 * 62 * 62 * 62));
  EXPECT_EQ(first_names.size(), 8u);
}

TEST(GenTempname, FailureOtherThanExistsIsReturned) {
  // The parent directory is missing, so no other choice of letters could succeed and the call has
  // to give up with the error.
  std::string t = "/nonexistent-qz-dir/fXXXXXX";
  errno = 0;
  EXPECT_EQ(__gen_tempname(t.data(), tempname_kind::file), -1);
  EXPECT_EQ(errno, ENOENT);
}

// ===========================================================================
// The private directory and its registry

TEST(TempDirectory, PlacementFollowsTmpdir) {
  std::string base = fresh_dir();
  std::string file = base + "/plain";
  fclose(fopen(file.c_str(), "w"));
  struct placement {
    std::string tmpdir;
    std::string parent;  // expected directory of the new one
  };
  const placement cases[] = {
      {base, base},
      {base + "///", base},  // one slash before the prefix
      {file, P_tmpdir},      // a regular file is not a directory
      {base + "/missing", P_tmpdir},
  };
  for (const placement& c : cases) {
    SCOPED_TRACE(c.tmpdir);
    tmpdir_override env(c.tmpdir.c_str());
    temp_directory* dir = make_temp_directory("qz-", nullptr, true);
    ASSERT_NE(dir, nullptr);
    std::string path = temp_directory_path(dir);
    // P_tmpdir may end in a slash; the loop trims it for the length sum but keeps a lone "/".
    std::string parent = c.parent;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    // One slash, three characters of "qz-" and six generated ones: a 21-character parent gives a
    // path of 31. This is an ASSERT because the substr calls below need a path at least that long.
    ASSERT_EQ(path.size(), parent.size() + 1 + 3 + 6) << path;
    EXPECT_EQ(path.substr(0, parent.size() + 4), parent + "/qz-");
    EXPECT_EQ(path.substr(parent.size() + 4).find_first_not_of(name_chars), std::string::npos);
    EXPECT_EQ(permissions(path), 0700u);
    EXPECT_EQ(remove_temp_directory(dir), 0);
    EXPECT_FALSE(exists(path));
  }
  unlink(file.c_str());
  rmdir(base.c_str());
}

TEST(TempDirectory, PrefixIsCutToFiveCharacters) {
  std::string base = fresh_dir();
  tmpdir_override env(base.c_str());
  temp_directory* dir = make_temp_directory("abcdefgh", nullptr, false);
  ASSERT_NE(dir, nullptr);
  std::string path = temp_directory_path(dir);
  // The seventh character is generated, so it is taken from the path itself and only "/abcde" is
  // really compared. The length check below then shows that "fgh" was dropped.
  EXPECT_EQ(path.substr(base.size(), 7), "/abcde" + path.substr(base.size() + 6, 1));
  EXPECT_EQ(path.size(), base.size() + 1 + 5 + 6);
  EXPECT_EQ(remove_temp_directory(dir), 0);
  rmdir(base.c_str());
}

TEST(TempDirectory, UncreatableDirectoryIsReported) {
  tmpdir_override env("/proc");  // exists, but nothing can be made in it
  testing::internal::CaptureStderr();
  errno = 0;
  temp_directory* dir = make_temp_directory("qz-", nullptr, true);
  // Saved at once, since reading the captured output does file work that may change errno.
  int err = errno;
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dir, nullptr);
  EXPECT_NE(err, 0);
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(text.rfind("qz: cannot create a temporary directory using template \"/proc/qz-", 0), 0u)
      << text;
  EXPECT_NE(text.find(strerror(err)), std::string::npos) << text;
}

TEST(TempDirectory, RegisteredFilesAreRemoved) {
  std::string base = fresh_dir();
  tmpdir_override env(base.c_str());
  temp_directory* dir = make_temp_directory("qz-", nullptr, true);
  ASSERT_NE(dir, nullptr);
  std::string root = temp_directory_path(dir);
  std::string a = root + "/a", b = root + "/b", c = root + "/c";
  for (const std::string* p : {&a, &b, &c}) {
    note_temp_file(dir, p->c_str());
    note_temp_file(dir, p->c_str());  // a second note is harmless
    FILE* f = open_temp_stream(p->c_str(), "wb+");
    ASSERT_NE(f, nullptr);
    fputs("text", f);
    EXPECT_EQ(close_temp_stream(f), 0);
  }
  EXPECT_EQ(remove_temp_file(dir, a.c_str()), 0);
  EXPECT_FALSE(exists(a));
  unlink(b.c_str());  // deleted from outside: still no failure, no message
  testing::internal::CaptureStderr();
  EXPECT_EQ(remove_temp_file(dir, b.c_str()), 0);
  EXPECT_EQ(remove_temp_directory(dir), 0);  // takes c with it
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists(c));
  EXPECT_FALSE(exists(root));
  rmdir(base.c_str());
}

TEST(TempDirectory, FailedRemovalIsReportedWhenVerbose) {
  std::string base = fresh_dir();
  tmpdir_override env(base.c_str());
  for (bool verbose : {true, false}) {
    SCOPED_TRACE(verbose);
    temp_directory* dir = make_temp_directory("qz-", nullptr, verbose);
    ASSERT_NE(dir, nullptr);
    std::string root = temp_directory_path(dir);
    std::string stray = root + "/unregistered";
    // This file is never passed to note_temp_file, so it stays behind and the directory cannot be
    // removed.
    fclose(fopen(stray.c_str(), "w"));
    testing::internal::CaptureStderr();
    int rc = remove_temp_directory(dir);
    std::string text = testing::internal::GetCapturedStderr();
    if (verbose) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(text, "qz: cannot remove temporary directory " + root + ": " + strerror(ENOTEMPTY) +
                          "\n");
    } else {
      // Without verbose the failure is hidden from the caller as well: the result is 0 although
      // the directory is still there.
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(text, "");
    }
    // The directory outlived the call in both rounds, so the test clears it by hand.
    unlink(stray.c_str());
    rmdir(root.c_str());
  }
  rmdir(base.c_str());
}

// ===========================================================================
// Shared file routines

TEST(FileRoutines, OpenStreamSafeAvoidsStandardDescriptors) {
  std::string base = fresh_dir();
  std::string path = base + "/data";
  FILE* w = fopen(path.c_str(), "w");
  fputs("content", w);
  fclose(w);

  int saved = dup(0);
  // With 0 closed, a plain open would get descriptor 0, the lowest free one.
  close(0);
  FILE* f = open_stream_safe(path.c_str(), "r");
  int opened_fd = f ? fileno(f) : -1;
  char buf[16] = {};
  if (f) fgets(buf, sizeof buf, f);
  // F_GETFD fails on a closed descriptor. This has to be asked before dup2 puts standard input
  // back on 0.
  bool zero_still_free = fcntl(0, F_GETFD) == -1;
  if (f) fclose(f);
  errno = 0;
  FILE* missing = open_stream_safe((base + "/none").c_str(), "r");
  int missing_errno = errno;
  dup2(saved, 0);
  close(saved);

  // The checks wait until standard input is restored, because a failing ASSERT returns from the
  // test at once.
  ASSERT_NE(f, nullptr);
  EXPECT_GT(opened_fd, 2);
  EXPECT_STREQ(buf, "content");
  EXPECT_TRUE(zero_still_free);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(missing_errno, ENOENT);
  unlink(path.c_str());
  rmdir(base.c_str());
}

TEST(FileRoutines, MoveDescriptorUp) {
  int saved = dup(0);
  close(0);
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_EQ(fd, 0);
  int moved = move_descriptor_up(fd);
  // Descriptor 0 being free again shows that the move closed the original instead of leaving a
  // duplicate.
  bool zero_free = fcntl(0, F_GETFD) == -1;
  dup2(saved, 0);
  close(saved);
  EXPECT_GT(moved, 2);
  EXPECT_TRUE(zero_free);
  close(moved);

  int high = open("/dev/null", O_RDONLY);
  EXPECT_EQ(move_descriptor_up(high), high);  // already above 2
  close(high);
}

TEST(FileRoutines, SetCloseOnExecTogglesTheFlag) {
  int fd = open("/dev/null", O_RDONLY);
  // Repeated values check that setting a flag already set, or clearing one already clear, changes
  // nothing.
  for (bool on : {true, true, false, false, true}) {
    EXPECT_EQ(set_close_on_exec(fd, on), 0);
    EXPECT_EQ((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0, on);
  }
  close(fd);
  // The descriptor is closed by now, so the failure must be reported.
  EXPECT_EQ(set_close_on_exec(fd, true), -1);
}

// ===========================================================================
// Fatal signals
//
// Each case runs in a new process (this binary again, filtered to the child
// test) so that the signal preparation starts from scratch, as in a run.

void fatal_signal_child_body() {
  const char* request = getenv("QZ_FATAL_SIGNAL_CHILD");
  // The request is the signal number, with an "i" after it if the signal is to be ignored first:
  // "2i" gives 2 here, as atoi stops at the letter.
  int sig = atoi(request);
  bool ignore_first = strchr(request, 'i') != nullptr;
  // Done before the first temporary directory is made, so the signal is already ignored when the
  // code under test starts.
  if (ignore_first) signal(sig, SIG_IGN);
  temp_directory* dir = make_temp_directory("qz-", nullptr, true);
  if (!dir) _exit(3);
  std::string file = std::string(temp_directory_path(dir)) + "/qz-1";
  // Noted before it is created, so there is no moment when the file exists but the cleanup does
  // not know of it.
  note_temp_file(dir, file.c_str());
  FILE* f = open_temp_stream(file.c_str(), "wb+");
  if (!f) _exit(4);
  fputs("diverted", f);
  fflush(f);
  raise(sig);
  // Only reached when the signal is ignored: clean up normally.
  close_temp_stream(f);
  remove_temp_directory(dir);
  // A status of its own, so the parent can tell survival of the signal from a failed setup (3 or
  // 4) or an ordinary test exit. _exit also skips the exit handlers, so they cannot do the removal
  // instead.
  _exit(7);
}

TEST(FatalSignalChild, Run) {
  // In a normal run of all tests the variable is unset and this test does nothing.
  if (!getenv("QZ_FATAL_SIGNAL_CHILD")) GTEST_SKIP() << "runs only as a child";
  fatal_signal_child_body();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizer_build = true;
#else
constexpr bool sanitizer_build = false;
#endif

struct signal_case {
  int sig;
  bool ignored_first;
};

// The four of every platform, then every other signal that ends a process by
// default (apart from the faults of the fault report); an ignored interrupt
// stays ignored, and so does a file-size signal the parent made a plain write
// error.
TEST(FatalSignals, CleanupThenDeathBySignal) {
  const signal_case cases[] = {
      {SIGINT, false},  {SIGTERM, false},  {SIGHUP, false},       {SIGPIPE, false},
      {SIGQUIT, false}, {SIGALRM, false},  {SIGUSR1, false},      {SIGUSR2, false},
      {SIGXCPU, false}, {SIGXFSZ, false},  {SIGPROF, false},      {SIGVTALRM, false},
      {SIGSYS, false},  {SIGTRAP, false},  {SIGIO, false},        {SIGPWR, false},
      {SIGSEGV, false}, {SIGRTMIN, false}, {SIGRTMIN + 1, false}, {SIGRTMAX, false},
      {SIGINT, true},   {SIGXFSZ, true},
  };
  char self[4096];
  // readlink adds no terminating NUL, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  for (const signal_case& c : cases) {
    // A sanitizer runtime keeps its own handler for this one.
    if (c.sig == SIGSEGV && sanitizer_build) continue;
    SCOPED_TRACE(strsignal(c.sig) + std::string(c.ignored_first ? " (ignored)" : ""));
    std::string base = fresh_dir();
    std::string request = std::to_string(c.sig) + (c.ignored_first ? "i" : "");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set after the fork, so the parent's own environment stays as it was.
      setenv("TMPDIR", base.c_str(), 1);
      setenv("QZ_FATAL_SIGNAL_CHILD", request.c_str(), 1);
      // Hides the child's test report; its stderr stays visible.
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(self, self, "--gtest_filter=FatalSignalChild.Run", static_cast<char*>(nullptr));
      // Reached only if execl fails; 127 satisfies neither expectation below, so the case fails.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.ignored_first) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    } else {
      // The child must die by the signal itself, not exit with a code: the cleanup may delay the
      // default action but not replace it.
      EXPECT_TRUE(WIFSIGNALED(status)) << status;
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), c.sig);
      }
    }
    // Holds for both kinds of case: the directory is gone whether the signal cleanup or the normal
    // calls removed it.
    EXPECT_EQ(entries(base), std::vector<std::string>{});
    rmdir(base.c_str());
  }
}

}  // namespace
