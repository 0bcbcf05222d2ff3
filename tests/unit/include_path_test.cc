// Include path: search order, full names, refused directories, errors,
// traditional mode and the path debug line.

#include "path/include_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug/debug_stream.h"
#include "support/settings.h"

namespace {

// Gives each test its own directory tree and makes it the working directory, so relative names
// resolve inside it. Some names exist in several places: "here" in the root and in a/, "in_b_c" in
// b/ and c/. The text of each file tells where it lies, so a result shows which copy was opened.
class IncludePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/qz-path-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Must come before the calls below, which create directories and files by relative name.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    for (const char* d : {"a", "b", "c", "d", "inc", "here_dir", "thing"}) mkdir(d, 0700);
    write_file("here", "cwd");
    write_file("a/here", "a");
    write_file("a/only_a", "a");
    write_file("b/in_b_c", "b");
    write_file("c/in_b_c", "c");
    write_file("d/in_d", "d");
    write_file("inc/f.m", "inc");
    write_file("a/thing", "a");
    saved_traditional_ = traditional;
    saved_flags_ = debug_flags;
    saved_stream_ = debug_stream;
    traditional = false;
    // A value inherited from the caller's environment would otherwise be there for
    // read_path_variable to pick up.
    unsetenv("QZPATH");
    reset_include_path();
  }

  void TearDown() override {
    reset_include_path();
    traditional = saved_traditional_;
    debug_flags = saved_flags_;
    debug_stream = saved_stream_;
    unsetenv("QZPATH");
    // Leave the tree before deleting it: the next SetUp calls getcwd, which fails in a removed
    // directory.
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::string command = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  // A failed ASSERT returns from this helper alone; SetUp would go on with the next file.
  static void write_file(const char* path, const char* text) {
    FILE* f = fopen(path, "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
  }

  // "found-name=content", or "none:<errno text>".
  static std::string search(const char* name) {
    // A non-null marker that is never dereferenced: if a failed search leaves it untouched, the
    // result gains the "not cleared" suffix.
    char* found = reinterpret_cast<char*>(1);
    FILE* f = search_include_path(name, &found);
    if (f == nullptr) {
      std::string result = std::string("none:") + strerror(errno);
      if (found != nullptr) result += " (found not cleared)";
      return result;
    }
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = '\0';
    fclose(f);
    std::string result = std::string(found) + "=" + buf;
    // The found name belongs to the caller, who releases it with free.
    free(found);
    return result;
  }

  char old_cwd_[4096];
  std::string root_;
  bool saved_traditional_ = false;
  int saved_flags_ = 0;
  FILE* saved_stream_ = nullptr;
};

// The path ends up as a, b, c, d. "in_b_c" lies in both b/ and c/, and b/ wins because the -I
// directories were added first.
TEST_F(IncludePathTest, SearchOrderIsNameThenDashIThenQzpath) {
  append_include_dir("a");
  append_include_dir("b");
  setenv("QZPATH", "c:d", 1);
  read_path_variable();
  struct {
    const char* name;
    std::string expected;
  } cases[] = {
      // the name itself wins over every directory
      {"here", "here=cwd"},
      {"only_a", "a/only_a=a"},
      // -I directories come before QZPATH ones
      {"in_b_c", "b/in_b_c=b"},
      {"in_d", "d/in_d=d"},
      {"missing", std::string("none:") + strerror(ENOENT)},
      {"", std::string("none:") + strerror(ENOENT)},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.name), c.expected) << c.name;
}

// "::c::b:" splits into empty, empty, c, empty, b, empty. Only c and b count, in that order, so
// the copy in c/ is found.
TEST_F(IncludePathTest, EmptyQzpathPiecesKeepTheOthersInOrder) {
  setenv("QZPATH", "::c::b:", 1);
  read_path_variable();
  EXPECT_EQ(search("in_b_c"), "c/in_b_c=c");
  EXPECT_EQ(search("only_a"), std::string("none:") + strerror(ENOENT));
}

// The names for "/" and "//" drop the leading slash of root_, since an absolute name is not
// searched. The directory and the name are then joined with no further slash: "//" and "tmp/..."
// give "//tmp/...".
TEST_F(IncludePathTest, FullNameFoldsTrailingSlashes) {
  struct {
    std::string dir;
    std::string name;
    std::string expected;
  } cases[] = {
      {"inc", "f.m", "inc/f.m=inc"},
      {"inc/", "f.m", "inc/f.m=inc"},
      {"inc///", "f.m", "inc/f.m=inc"},
      {root_ + "/inc//", "f.m", root_ + "/inc/f.m=inc"},
      // a directory of slashes only is used unchanged
      {"/", root_.substr(1) + "/inc/f.m", root_ + "/inc/f.m=inc"},
      {"//", root_.substr(1) + "/inc/f.m", "/" + root_ + "/inc/f.m=inc"},
  };
  for (const auto& c : cases) {
    // Without this, "inc" from the first case would still answer the later ones, and "inc/f.m"
    // would come back where the full path is expected.
    reset_include_path();
    append_include_dir(c.dir.c_str());
    EXPECT_EQ(search(c.name.c_str()), c.expected) << c.dir;
  }
}

// For "here_dir" the name itself fails with EISDIR and a/here_dir then with ENOENT. The later
// error must not replace the first, or the user would be told that an existing name is missing.
TEST_F(IncludePathTest, DirectoriesAreRefusedAndTheFirstErrorKept) {
  append_include_dir("a");
  // "thing" is a directory here but a file in a/
  EXPECT_EQ(search("thing"), "a/thing=a");
  // nowhere else: the reason is that of the name itself
  EXPECT_EQ(search("here_dir"), std::string("none:") + strerror(EISDIR));
  // Cleared so that the EISDIR checked below can only come from this call.
  errno = 0;
  EXPECT_EQ(open_input_checked("here_dir"), nullptr);
  EXPECT_EQ(errno, EISDIR);
}

TEST_F(IncludePathTest, AbsoluteNamesAreNeverSearched) {
  append_include_dir("a");
  std::string absolute = root_ + "/here";
  EXPECT_EQ(search(absolute.c_str()), absolute + "=cwd");
  // searching would have found "a//only_a"
  EXPECT_EQ(search("/only_a"), std::string("none:") + strerror(ENOENT));
}

// "here" opens by its own name and "only_a" through a directory, so both routes are checked for
// the flag that keeps descriptors from programs started by exec. The null second argument shows
// that a caller may decline the found name.
TEST_F(IncludePathTest, OpenedFilesAreCloseOnExec) {
  append_include_dir("a");
  for (const char* name : {"here", "only_a"}) {
    FILE* f = search_include_path(name, nullptr);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0) << name;
    fclose(f);
  }
}

// Covers both directions: directories added while the mode is on are not kept for later, and one
// added before is ignored once the mode is on. A name that opens directly still works.
TEST_F(IncludePathTest, TraditionalModeHasNoPath) {
  traditional = true;
  append_include_dir("a");
  setenv("QZPATH", "a", 1);
  read_path_variable();
  traditional = false;
  EXPECT_EQ(search("only_a"), std::string("none:") + strerror(ENOENT));

  append_include_dir("a");
  traditional = true;
  EXPECT_EQ(search("only_a"), std::string("none:") + strerror(ENOENT));
  EXPECT_EQ(search("here"), "here=cwd");
}

// "here" is found by its own name and writes nothing; "in_b_c" is found through b/ and writes one
// line. The third search runs with the flag clear and must stay silent.
TEST_F(IncludePathTest, PathFlagWritesOneLinePerPathHit) {
  append_include_dir("b");
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  debug_stream = log;
  debug_flags = debug_bits::path;
  EXPECT_EQ(search("here"), "here=cwd");
  EXPECT_EQ(search("in_b_c"), "b/in_b_c=b");
  debug_flags = 0;
  EXPECT_EQ(search("in_b_c"), "b/in_b_c=b");
  fflush(log);
  rewind(log);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, log);
  fclose(log);
  std::string text(buf, n);
  const std::string line = "path search for `in_b_c' found `b/in_b_c'\n";
  ASSERT_GE(text.size(), line.size()) << text;
  // The line is matched by its end and its start, leaving open what stands between them. Looking
  // for the prefix again from offset 1 proves there is no second line.
  EXPECT_EQ(text.substr(text.size() - line.size()), line);
  EXPECT_EQ(text.find("qzdebug:"), 0u) << text;
  EXPECT_EQ(text.find("qzdebug:", 1), std::string::npos) << text;
}

}  // namespace
