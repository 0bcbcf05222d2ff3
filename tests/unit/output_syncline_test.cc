/*
 * Checks when shipped text is preceded by a #line directive. Each test turns on synclines, sets
 * the global current_location and output_line, ships tokens through ship_text while descriptor 1
 * is captured, and compares the bytes written. The globals outlive a test, so each one pairs
 * init_output with release_output and switches synclines off again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/input.h"
#include "output/output.h"
#include "output_test_support.h"
#include "support/settings.h"

using namespace output_test;

namespace {

struct shipped {
  const char* text;
  int line;
};

struct sync_case {
  const char* name;
  int start_line;  // output_line before the first token (-1: file just pushed)
  std::vector<shipped> tokens;
  const char* expected;
};

const sync_case sync_cases[] = {
    {"first line of a file names the file", -1, {{"hello\n", 1}}, "#line 1 \"in.m\"\nhello\n"},
    {"expansion over two lines",
     -1,
     {{"a", 1}, {"\n", 1}, {"b", 1}, {"\n", 1}, {"x", 2}, {"\n", 2}},
     "#line 1 \"in.m\"\na\n#line 1\nb\nx\n"},
    {"counter in step: no sync line", 0, {{"one\n", 1}, {"two\n", 2}}, "one\ntwo\n"},
    {"skipped lines", 0, {{"one\n", 1}, {"five\n", 5}}, "one\n#line 5\nfive\n"},
    {"mid-line token waits for the line start",
     0,
     {{"a", 1}, {"b", 7}, {"\n", 7}, {"c", 7}, {"\n", 7}},
     "ab\n#line 7\nc\n"},
    {"sync lines only before a token, never inside one", 0, {{"a", 1}, {"b\nc\n", 7}}, "ab\nc\n"},
    {"multi-line token counts its lines", 0, {{"a\nb\nc\n", 1}, {"d\n", 4}}, "a\nb\nc\nd\n"},
    {"multi-line token then a jump", 0, {{"a\nb\n", 1}, {"c\n", 2}}, "a\nb\n#line 2\nc\n"},
};

TEST(SyncLines, ShippingTable) {
  setenv("TMPDIR", private_tmpdir(), 1);
  for (const sync_case& c : sync_cases) {
    SCOPED_TRACE(c.name);
    init_output();
    synclines = true;
    current_location = {"in.m", 1};
    output_line = c.start_line;
    std::string got;
    {
      captured_stdout cap;
      for (const shipped& t : c.tokens) ship_text(nullptr, t.text, strlen(t.text), t.line);
      // Read before the block ends, because the destructor closes the capture file; the comparison
      // then runs with the real standard output restored.
      got = cap.text();
    }
    EXPECT_EQ(got, c.expected);
    synclines = false;
    release_output();
  }
}

TEST(SyncLines, ArgumentTextAndRedundantDivertLeaveCounterAlone) {
  setenv("TMPDIR", private_tmpdir(), 1);
  init_output();
  synclines = true;
  current_location = {"in.m", 3};
  output_line = 2;
  arena a;
  arena_init(&a);
  std::string got;
  {
    captured_stdout cap;
    ship_text(&a, "arg\n", 4, 9);  // into a macro argument: no sync line
    EXPECT_EQ(output_line, 2);
    make_diversion(0);  // already current: the counter stays valid
    ship_text(nullptr, "x\n", 2, 3);
    make_diversion(1);  // a real switch invalidates it
    EXPECT_EQ(output_line, -1);
    ship_text(nullptr, "y\n", 2, 4);
    make_diversion(0);
    undivert_everything();
    got = cap.text();
  }
  EXPECT_EQ(std::string(arena_base(&a), arena_object_size(&a)), "arg\n");
  EXPECT_EQ(got, "x\n#line 4 \"in.m\"\ny\n");
  arena_destroy(&a);
  synclines = false;
  release_output();
}

TEST(SyncLines, NoFileNameWithoutLocation) {
  setenv("TMPDIR", private_tmpdir(), 1);
  init_output();
  synclines = true;
  current_location = {"", 0};
  // As in the first table case, -1 forces a sync line, but the empty file name leaves only the
  // number.
  output_line = -1;
  std::string got;
  {
    captured_stdout cap;
    ship_text(nullptr, "z\n", 2, 1);
    got = cap.text();
  }
  EXPECT_EQ(got, "#line 1\nz\n");
  synclines = false;
  release_output();
}

}  // namespace
