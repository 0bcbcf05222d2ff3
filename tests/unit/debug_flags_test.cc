#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "builtins/builtin.h"
#include "debug/trace.h"
#include "stderr_capture.h"
#include "support/settings.h"

namespace {

struct flags_case {
  const char* text;
  int want;
};

TEST(DebugFlags, DecodesLetters) {
  const flags_case cases[] = {
      // Absent and empty mean the default set.
      {nullptr, 0x007},
      {"", 0x007},
      // Each letter on its own.
      {"a", 0x001},
      {"e", 0x002},
      {"q", 0x004},
      {"t", 0x008},
      {"l", 0x010},
      {"f", 0x020},
      {"p", 0x040},
      {"c", 0x080},
      {"i", 0x100},
      {"x", 0x200},
      {"V", 0x3FF},
      // Any order, repeats, V mixed in.
      {"aV", 0x3FF},
      {"qea", 0x007},
      {"tt", 0x008},
      {"xcl", 0x290},
      // Case matters, signs are the caller's business, any stray byte fails.
      {"A", -1},
      {"v", -1},
      {"+a", -1},
      {"-a", -1},
      {"a b", -1},
      {"aez", -1},
  };
  for (const flags_case& c : cases)
    EXPECT_EQ(parse_debug_flags(c.text), c.want) << (c.text ? c.text : "(null)");
}

// Collects what the trace module writes to the debug stream.
class TraceOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_stream_ = debug_stream;
    saved_flags_ = debug_flags;
    saved_limit_ = trace_arg_limit;
    debug_stream = tmpfile();
    ASSERT_NE(debug_stream, nullptr);
    trace_discard_line();
  }
  void TearDown() override {
    fclose(debug_stream);
    debug_stream = saved_stream_;
    debug_flags = saved_flags_;
    trace_arg_limit = saved_limit_;
  }
  std::string written() {
    fflush(debug_stream);
    rewind(debug_stream);
    std::string s;
    for (int c; (c = fgetc(debug_stream)) != EOF;) s += static_cast<char>(c);
    return s;
  }

 private:
  FILE* saved_stream_ = nullptr;
  int saved_flags_ = 0;
  int saved_limit_ = 0;
};

// debugmode runs while its own call's trace line may be half-built.
TEST_F(TraceOutput, DebugmodeWithGoodFlagsDropsUnfinishedLineBadOnesKeepIt) {
  auto debugmode = [](const char* flags) {
    token_data name{token_data_type::text, "debugmode", "debugmode", nullptr};
    token_data arg{token_data_type::text, flags, flags, nullptr};
    token_data* argv[] = {&name, &arg};
    arena out;
    arena_init(&out);
    qz_debugmode(&out, 2, argv);
    arena_destroy(&out);
  };
  trace_append("kept");
  EXPECT_EQ(capture_stderr([&] { debugmode("z"); }), "qz: Debugmode: bad debug flags: `z'\n");
  trace_append("|");
  trace_line_emit();
  trace_append("dropped");
  debugmode("+ae");
  EXPECT_EQ(debug_flags & 0x003, 0x003);
  trace_append("fresh");
  trace_line_emit();
  trace_append("kept too");
  EXPECT_EQ(parse_debug_flags("ae"), 0x003);  // decoding alone drops nothing
  trace_line_emit();
  EXPECT_EQ(written(), "kept|\nfresh\nkept too\n");
}

struct limit_case {
  int limit;
  const char* text;
  const char* want;
};

TEST_F(TraceOutput, LimitShortensLongTextsOnly) {
  const limit_case cases[] = {
      {3, "abcd", "[abc...]"},    {3, "abc", "[abc...]"},  // exactly the limit still gets the dots
      {3, "ab", "[ab]"},          {3, "", "[]"},          {0, "abcdef", "[abcdef]"},  // 0: no limit
      {-2, "abcdef", "[abcdef]"},  // not positive: no limit either
  };
  std::string want;
  for (const limit_case& c : cases) {
    trace_arg_limit = c.limit;
    // %s is never shortened, %S is.
    trace_append("%s[%S]", "name", c.text);
    trace_line_emit();
    want += std::string("name") + c.want + "\n";
  }
  EXPECT_EQ(written(), want);
}

TEST_F(TraceOutput, FormatterDirectives) {
  debug_flags = 0;
  trace_append("%d %d %d|%l%r|%z%%|", 0, -42, -2147483647 - 1);
  trace_line_emit();
  EXPECT_EQ(written(), "0 -42 -2147483648|||\n");
}

}  // namespace
