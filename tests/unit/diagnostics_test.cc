#include "support/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/command_line.h"
#include "driver/driver.h"
#include "support/settings.h"

namespace {

// Every test starts from the settings of a plain run named "qz".
class Diagnostics : public testing::Test {
 protected:
  void SetUp() override {
    init_invocation_name("qz");
    exit_status = 0;
    fatal_warnings = false;
    warning_severity = 0;
  }
  void TearDown() override {
    exit_status = 0;
    fatal_warnings = false;
  }
};

std::string stderr_of(void (*emit)()) {
  testing::internal::CaptureStderr();
  emit();
  return testing::internal::GetCapturedStderr();
}

TEST_F(Diagnostics, LineLayout) {
  const struct {
    void (*emit)();
    const char* want;
  } cases[] = {
      // No location when the line is 0, whatever the file.
      {[] { report_error_at(0, 0, "in.txt", 0, "plain %d", 1); }, "qz: plain 1\n"},
      {[] { emit_diagnostic(0, 0, "plain"); }, "qz: plain\n"},
      // A location follows the name with no blank.
      {[] { report_error_at(0, 0, "in.txt", 12, "bad `%s'", "x"); }, "qz:in.txt:12: bad `x'\n"},
      {[] { emit_diagnostic_at(0, 0, "a b", 3, "m"); }, "qz:a b:3: m\n"},
      // The system's text after the message.
      {[] { emit_diagnostic(0, ENOENT, "cannot open `%s'", "f"); },
       "qz: cannot open `f': No such file or directory\n"},
      {[] { report_error_at(0, EACCES, "in.txt", 2, "m"); }, "qz:in.txt:2: m: Permission denied\n"},
      {[] { emit_diagnostic(0, 99999, "m"); }, "qz: m: Unknown error (99999)\n"},
      // A percent sign in the formatted text is data, not a directive.
      {[] { report_error_at(0, 0, "f", 1, "macro `%s'", "a%sb%n"); }, "qz:f:1: macro `a%sb%n'\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(stderr_of(c.emit), c.want);
}

TEST_F(Diagnostics, FatalWarningsRule) {
  // Without -E a report leaves the status alone.
  stderr_of([] { report_error_at(0, 0, "f", 1, "w"); });
  EXPECT_EQ(exit_status, 0);
  // The plain printers never count, even under -E.
  fatal_warnings = true;
  stderr_of([] { emit_diagnostic(0, 0, "w"); });
  EXPECT_EQ(exit_status, 0);
  // The reporter does.
  stderr_of([] { report_error_at(0, 0, nullptr, 0, "w"); });
  EXPECT_EQ(exit_status, 1);
}

TEST_F(Diagnostics, NonzeroStatusEndsTheRun) {
  EXPECT_EXIT(report_error_at(3, 0, "f", 2, "fatal"), testing::ExitedWithCode(3),
              "^qz:f:2: fatal\n$");
  // -E twice: warnings are reported with status 1.
  EXPECT_EXIT(
      {
        warning_severity = 1;
        report_error_at(warning_severity, 0, nullptr, 0, "Warning: w");
      },
      testing::ExitedWithCode(1), "^qz: Warning: w\n$");
}

TEST_F(Diagnostics, UnformattableMessageAborts) {
  // A wide character the C locale cannot convert makes formatting fail.
  EXPECT_EXIT(report_error_at(0, 0, nullptr, 0, "%ls", L"\x100"), testing::KilledBySignal(SIGABRT),
              "^qz: unable to display error message: Invalid or incomplete multibyte or wide "
              "character\n$");
}

TEST_F(Diagnostics, AllocationFailureEndsWithMemoryExhausted) {
  EXPECT_EXIT(zalloc_or_die(SIZE_MAX / 4, 8), testing::ExitedWithCode(1),
              "^qz: memory exhausted\n$");
  EXPECT_EXIT(zalloc_or_die(static_cast<size_t>(-5), sizeof(void*)), testing::ExitedWithCode(1),
              "^qz: memory exhausted\n$");
  // The status is the one qzexit may have set.
  EXPECT_EXIT(
      {
        exit_failure_status = 7;
        zalloc_or_die(SIZE_MAX / 2, 3);
      },
      testing::ExitedWithCode(7), "^qz: memory exhausted\n$");
}

TEST_F(Diagnostics, InvocationName) {
  const struct {
    const char* argv0;
    const char* want;
  } cases[] = {
      {"qz", "qz"},
      {"/usr/local/bin/qz", "/usr/local/bin/qz"},
      {"obj/.libs/lt-qz", "qz"},
      {"obj/.libs/qz", "qz"},
      {"/.libs/lt-qz", "qz"},
      {".libs/qz", ".libs/qz"},  // only six characters before the base
      {"obj/.libs/lt-", ""},
      {"x/libs/lt-qz", "x/libs/lt-qz"},
  };
  for (const auto& c : cases) {
    init_invocation_name(c.argv0);
    EXPECT_STREQ(invocation_name, c.want) << c.argv0;
  }
}

// ===========================================================================
// Closing streams

FILE* stream_on(const char* path) {
  FILE* f = fopen(path, "w");
  EXPECT_NE(f, nullptr) << path;
  return f;
}

TEST_F(Diagnostics, CloseAndTestStream) {
  // Nothing lost.
  FILE* f = stream_on("/dev/null");
  fputs("text", f);
  EXPECT_EQ(close_and_test_stream(f), 0);

  // Buffered text that cannot be written: the close's own error number.
  f = stream_on("/dev/full");
  fputs("text", f);
  errno = 0;
  EXPECT_EQ(close_and_test_stream(f), -1);
  EXPECT_EQ(errno, ENOSPC);

  // An earlier error, then a clean close: no system text for the report.
  f = stream_on("/dev/full");
  fputs("text", f);
  fflush(f);
  ASSERT_TRUE(ferror(f));
  EXPECT_EQ(close_and_test_stream(f), -1);
  EXPECT_EQ(errno, 0);

  // Descriptor closed from outside: fine with nothing buffered, not otherwise.
  f = stream_on("/dev/null");
  close(fileno(f));
  EXPECT_EQ(close_and_test_stream(f), 0);
  f = stream_on("/dev/null");
  fputs("text", f);
  close(fileno(f));
  EXPECT_EQ(close_and_test_stream(f), -1);
}

TEST_F(Diagnostics, WriteErrorOnStandardOutputAtExit) {
  EXPECT_EXIT(
      {
        if (!freopen("/dev/full", "w", stdout)) abort();
        fputs("lost", stdout);
        exit_status = 0;
        atexit(close_standard_streams);
        exit(0);
      },
      testing::ExitedWithCode(1), "^qz: write error: No space left on device\n$");
}

// ===========================================================================
// Version text and fault report

std::string version_text(const char* command, const char* const* authors) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  print_version(f, command, "ZYN QZ", "1.4.12", authors);
  fclose(f);
  std::string text(buf, size);
  free(buf);
  return text;
}

TEST_F(Diagnostics, VersionText) {
  const char* one[] = {"A", nullptr};
  std::string text = version_text("qz", one);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), "qz (ZYN QZ) 1.4.12\n");
  // Copyright line, three lines of licence, an empty line, the authors.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 7u);
  EXPECT_NE(text.find("\n\nWritten by A.\n"), std::string::npos);
  EXPECT_EQ(text.rfind("Written by A.\n"), text.size() - 14);

  EXPECT_EQ(version_text(nullptr, one).substr(0, 14), "ZYN QZ 1.4.12\n");

  const struct {
    const char* names[12];
    const char* want;
  } cases[] = {
      {{"A", "B", nullptr}, "Written by A and B.\n"},
      {{"A", "B", "C", nullptr}, "Written by A, B, and C.\n"},
      {{"A", "B", "C", "D", nullptr}, "Written by A, B, C,\nand D.\n"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", nullptr},
       "Written by 1, 2, 3,\n4, 5, 6, 7,\nand 8.\n"},
      {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", nullptr},
       "Written by 1, 2, 3,\n4, 5, 6, 7,\n8, 9, and others.\n"},
  };
  for (const auto& c : cases) {
    std::string t = version_text("qz", c.names);
    std::string tail = t.substr(t.find("Written by"));
    EXPECT_EQ(tail, c.want);
  }
}

TEST_F(Diagnostics, FaultReportLine) {
  install_fault_report();
  size_t length;
  const char* line = fault_report_line(SIGFPE, &length);
  // The address is a setting of the build.
  const std::string start =
      std::string("qz: internal error detected; please report this bug to <") + bug_report_address;
  EXPECT_EQ(std::string(line, length), start + ">: Floating point exception\n");
  line = fault_report_line(SIGUSR1, &length);
  EXPECT_EQ(std::string(line, length), start + ">\n");
  signal(SIGABRT, SIG_DFL);
  signal(SIGILL, SIG_DFL);
  signal(SIGFPE, SIG_DFL);
  signal(SIGBUS, SIG_DFL);
}

TEST_F(Diagnostics, AbortEndsInFaultReport) {
  EXPECT_EXIT(
      {
        install_fault_report();
        internal_error("INTERNAL ERROR: bad thing in %s ()", "test");
      },
      testing::ExitedWithCode(2),
      "^qz: INTERNAL ERROR: bad thing in test \\(\\)\n"
      // The address, a setting of the build, is checked by FaultReportLine.
      "qz: internal error detected; please report this bug to <[^>]*>: "
      "Aborted\n$");
}

}  // namespace
