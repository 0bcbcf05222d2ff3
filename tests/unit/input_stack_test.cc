// The input stack: block order, the fast cursor, locations, wrap-up and file ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "debug/debug_stream.h"
#include "input/input.h"
#include "input_fixtures.h"
#include "support/diagnostics.h"

namespace {

// Every character left, builtins shown as "@".
std::string drain() {
  // Reads on across block borders until nothing is left, so the stack is empty afterwards. The
  // codes for a builtin and for the end are tested as int, before the cast to char could fold them
  // into ordinary characters.
  std::string out;
  for (int c; (c = next_char()) != input_end;)
    out += c == input_builtin ? '@' : static_cast<char>(c);
  return out;
}

// Does nothing because it is never called; the test compares its address alone.
void some_builtin(arena*, int, token_data**) {}

TEST(InputStack, PushedTextIsReadBeforeTheBlockBelow) {
  init_input_stack();
  push_input_file(file_with("file"), "f", true);
  push_text("ab");
  EXPECT_EQ(next_char(), 'a');
  // The fast cursor must be written back before the stack is walked or changed.
  EXPECT_EQ(peek_input(), 'b');
  // "b" has been peeked but not consumed, so it must survive below the new blocks. From the top
  // the stack is then the builtin, "x", "b", "file", which drains as "@xbfile".
  push_text("x");
  push_builtin_token(some_builtin);
  EXPECT_EQ(peek_input(), input_builtin);
  token_data td;
  // Fills the token without consuming the builtin, as the "@" in the drain below shows.
  init_macro_token(&td);
  EXPECT_EQ(td.kind, token_data_type::builtin_ref);
  EXPECT_EQ(td.builtin, &some_builtin);
  EXPECT_EQ(drain(), "@xbfile");
  EXPECT_EQ(peek_input(), input_end);
}

// A push that ends with no text returns null and leaves no block, so "a" stays on top. The file
// pushed while "lost" is pending discards that text, and the later push_string_end finds nothing
// to finish.
TEST(InputStack, EmptyOrDiscardedStringPushesNothing) {
  init_input_stack();
  push_text("a");
  push_string_begin();
  EXPECT_EQ(push_string_end(), nullptr);
  // An include while the call's own push is pending drops that text.
  arena_grow_str(push_string_begin(), "lost");
  push_input_file(file_with("inc"), "inc", true);
  EXPECT_EQ(push_string_end(), nullptr);
  EXPECT_EQ(drain(), "inca");
}

// A newline still belongs to the line it ends: after reading it the line is 1, and it becomes 2
// only when "b" is read. Pushed text reports the line current at the push, and the end of all
// input clears file and line.
TEST(InputStack, LocationComesFromTheTopBlock) {
  init_input_stack();
  EXPECT_EQ(current_location.line, 0);
  push_input_file(file_with("a\nb"), "f.txt", true);
  EXPECT_EQ(next_char(), 'a');
  EXPECT_STREQ(current_location.file, "f.txt");
  EXPECT_EQ(next_char(), '\n');
  EXPECT_EQ(current_location.line, 1);
  push_text("s");  // records line 1
  EXPECT_EQ(peek_input(), 's');
  EXPECT_EQ(current_location.line, 1);
  EXPECT_EQ(next_char(), 's');
  EXPECT_EQ(next_char(), 'b');
  EXPECT_EQ(current_location.line, 2);
  EXPECT_EQ(next_char(), input_end);
  EXPECT_STREQ(current_location.file, "");
  EXPECT_EQ(current_location.line, 0);
}

// The text ahead is "<" from the string and "<<>" from the file, so "<<<" matches across the block
// border. False leaves a match unread. "<<<<" fails at ">" and gives back the three it read; "<<"
// with true takes two, leaving "<>".
TEST(InputStack, MatchDelimiterGivesBackWhatItRead) {
  init_input_stack();
  push_input_file(file_with("<<>"), "f", true);
  push_text("<");
  EXPECT_TRUE(match_delimiter("<<<", false));
  EXPECT_FALSE(match_delimiter("<<<<", true));
  EXPECT_FALSE(match_delimiter("x", true));
  EXPECT_TRUE(match_delimiter("<<", true));
  EXPECT_EQ(drain(), "<>");
}

// The first pass reads "B" before "A". "C" is added once that pass has been drained and forms a
// pass of its own; then nothing is saved and begin_wrapup_pass ends the loop.
TEST(InputStack, WrapupTextIsReadLastSavedFirstPassByPass) {
  init_input_stack();
  add_wrapup_text("A");
  add_wrapup_text("B");
  std::string passes;
  while (begin_wrapup_pass()) {
    std::string text = drain();
    if (text == "BA") add_wrapup_text("C");  // saved during a pass: read in the next
    passes += "[" + text + "]";
  }
  EXPECT_EQ(passes, "[BA][C]");
}

TEST(InputStack, SkipToNewlineWarnsWhereTheSkipBegan) {
  init_input_stack();
  push_input_file(file_with("dnl a\nb\n  dnl c"), "f.txt", true);
  skip_to_newline();
  EXPECT_EQ(next_char(), 'b');
  EXPECT_EQ(current_location.line, 2);
  EXPECT_EQ(next_char(), '\n');
  EXPECT_EQ(next_char(), ' ');  // the skip below starts on line 3
  testing::internal::CaptureStderr();
  skip_to_newline();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qz:f.txt:3: Warning: end of file treated as newline\n");
  EXPECT_EQ(next_char(), input_end);
}

// A stream that gives one "z", then fails or ends; its close may fail.
struct failing_stream {
  bool read_fails;
  bool close_fails;
  // Changes as the stream is read, so one object serves one stream; it must outlive the FILE whose
  // cookie points at it.
  bool byte_given;
};

// Follows the fopencookie convention: a positive count is data, 0 is the end of the file, and -1
// with errno set is an error.
ssize_t failing_read(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<failing_stream*>(cookie);
  if (!f->byte_given && size > 0) {
    f->byte_given = true;
    buf[0] = 'z';
    return 1;
  }
  if (!f->read_fails) return 0;
  errno = EIO;
  return -1;
}

int failing_close(void* cookie) {
  if (!static_cast<failing_stream*>(cookie)->close_fails) return 0;
  errno = EIO;
  return -1;
}

// Neither failure stops the run: the "s" below the file is still read, giving "zs". What remains
// is one message with the file's location and an exit status of 1. The last case shows that a
// clean end reports nothing.
TEST(InputStack, ReadAndCloseFailuresAreReportedAtTheFile) {
  const struct {
    failing_stream state;
    const char* want_report;
    int want_status;
  } cases[] = {
      {{true, false, false}, "qz:bad.txt:1: read error\n", 1},
      {{false, true, false}, "qz:bad.txt:1: error reading file: Input/output error\n", 1},
      {{false, false, false}, "", 0},
  };
  for (const auto& t : cases) {
    // A copy, because the table is const and failing_read sets byte_given.
    failing_stream state = t.state;
    init_input_stack();
    push_text("s");
    exit_status = 0;
    cookie_io_functions_t io = {failing_read, nullptr, nullptr, failing_close};
    push_input_file(fopencookie(&state, "r", io), "bad.txt", true);
    // The capture spans the whole drain because the file is closed when reading reaches its end,
    // not by a call made here.
    testing::internal::CaptureStderr();
    std::string text = drain();
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "zs");
    EXPECT_EQ(report, t.want_report);
    EXPECT_EQ(exit_status, t.want_status);
  }
  // The fresh_state listener resets the location and the program name but not this status, so the
  // test clears it itself.
  exit_status = 0;
}

TEST(InputStack, InputDebugLines) {
  init_input_stack();
  FILE* log = tmpfile();
  debug_flags = debug_bits::input;
  debug_stream = log;
  push_input_file(file_with("o\n"), "outer", true);
  EXPECT_EQ(next_char(), 'o');
  EXPECT_EQ(next_char(), '\n');
  EXPECT_EQ(next_char(), input_end);
  push_input_file(file_with("a\nb"), "one", true);
  EXPECT_EQ(next_char(), 'a');
  EXPECT_EQ(next_char(), '\n');
  EXPECT_EQ(next_char(), 'b');
  push_input_file(file_with("x"), "two", true);
  EXPECT_EQ(drain(), "x");
  // Logging is switched off and the stream pointed back at stderr before the log is closed, so
  // that debug_stream is not left on a closed FILE.
  debug_flags = 0;
  debug_stream = stderr;
  rewind(log);
  std::string text;
  for (int c; (c = getc(log)) != EOF;) text += static_cast<char>(c);
  fclose(log);
  EXPECT_EQ(text,
            "qzdebug: input read from outer\n"
            "qzdebug: input exhausted\n"
            "qzdebug: input read from one\n"
            "qzdebug: input read from two\n"
            "qzdebug: input reverted to one, line 2\n"
            "qzdebug: input exhausted\n");
}

TEST(InputStackDeathTest, SecondPendingStringPushIsAnInternalError) {
  // EXPECT_DEATH runs the block in a child process, so the half-built stack never reaches this
  // one. The second push_string_begin finds the first still pending and aborts.
  EXPECT_DEATH(
      {
        init_input_stack();
        push_string_begin();
        push_string_begin();
      },
      "INTERNAL ERROR: recursive push_string!");
  // The top block holds text, not a builtin, so there is nothing to fill the token from. The
  // pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        init_input_stack();
        push_text("a");
        token_data td;
        init_macro_token(&td);
      },
      "INTERNAL ERROR: bad call to init_macro_token \\(\\)");
}

}  // namespace
