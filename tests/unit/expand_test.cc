/*
 * Checks radix formatting, the expansion of text macro bodies and the joining of macro arguments.
 * Radix text is compared with std::to_chars over a grid of values and bases. For bodies, a helper
 * builds a symbol and its argument records by hand, runs call_macro and returns what landed in an
 * arena. Expansion depends on the global quote delimiters and the traditional flag, so the test
 * that changes them puts them back.
 */
#include "macro/expand.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "support/settings.h"

namespace {

// Radix text against the standard library's conversion.
TEST(FormatInRadix, MatchesToChars) {
  // 35 and 36 straddle the largest single digit of radix 36 ("z", then "10"). INT32_MIN has no
  // positive counterpart in 32 bits, so code that simply negated it would overflow.
  const int32_t values[] = {0,   1,    -1,      7,         35,        36,
                            255, -255, 1000000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int radix = 2; radix <= 36; radix++) {
    for (int32_t v : values) {
      // The longest text is INT32_MIN in radix 2, a sign and 32 digits. to_chars writes no
      // terminator, hence the string built from the range up to r.ptr.
      char want[40];
      auto r = std::to_chars(want, want + sizeof want, static_cast<int64_t>(v), radix);
      EXPECT_EQ(std::string(format_in_radix(v, radix)), std::string(want, r.ptr))
          << v << " in radix " << radix;
    }
  }
  EXPECT_STREQ(format_in_radix(INT32_MIN, 2), ("-1" + std::string(31, '0')).c_str());
  EXPECT_STREQ(format_in_radix(255, 16), "ff");
}

// Runs a text macro body on the given arguments (argument 0 is the name).
std::string substitute(const char* body, std::vector<const char*> args) {
  // The name lies right after the record, as in the table.
  alignas(symbol) unsigned char storage[sizeof(symbol) + 2];
  symbol& s = *new (storage) symbol{};
  memcpy(s.name(), "m", 2);
  s.value.kind = token_data_type::text;
  s.value.text = body;
  std::vector<token_data> records(args.size());
  // Pointers into records stay valid because the vector got its full size up front and never
  // grows.
  std::vector<token_data*> argv;
  for (size_t i = 0; i < args.size(); i++) {
    records[i].kind = token_data_type::text;
    records[i].text = records[i].source_text = args[i];
    argv.push_back(&records[i]);
  }
  arena out;
  arena_init(&out);
  call_macro(&s, static_cast<int>(argv.size()), argv.data(), &out);
  // Copied by explicit size, and before arena_destroy releases the bytes.
  std::string result(arena_base(&out), arena_object_size(&out));
  arena_destroy(&out);
  return result;
}

TEST(SubstituteBody, DollarReferences) {
  delimiter saved_begin = begin_quote, saved_end = end_quote;
  // Opening and closing quotes differ in length, so swapping them or their sizes would show in the
  // "$@" case.
  begin_quote = {const_cast<char*>("[["), 2};
  end_quote = {const_cast<char*>("]"), 1};
  std::vector<const char*> ten = {"m", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a10"};
  struct {
    bool traditional;
    const char* body;
    std::vector<const char*> args;
    const char* want;
  } const cases[] = {
      {false, "[$2|$1]", {"m", "a", "b"}, "[b|a]"},
      {false, "$0:$#", {"m"}, "m:0"},
      {false, "$#:$1.", {"m", ""}, "1:."},
      {false, "$3", {"m", "a"}, ""},  // missing argument: nothing
      // Multi-digit numbers unless traditional.
      {false, "$10|$01", ten, "a10|a1"},
      {true, "$10|$01", ten, "a10|m1"},             // one digit: $1 then "0", $0 then "1"
      {false, "$99999999999999999999x", ten, "x"},  // too large for 32 bits
      {false, "$*", {"m", "a", "b c", ""}, "a,b c,"},
      {false, "$@", {"m", "a", "b"}, "[[a],[[b]"},
      {false, "$*$@", {"m"}, ""},
      // A "$" that starts no reference stays.
      {false, "$$1 $ $x$", {"m", "A"}, "$A $ $x$"},
      {false, "no refs", {"m", "A"}, "no refs"},
  };
  for (const auto& c : cases) {
    traditional = c.traditional;
    EXPECT_EQ(substitute(c.body, c.args), c.want) << c.body;
  }
  // A failed EXPECT_EQ does not leave the test, so these lines run even after a mismatch.
  traditional = false;
  begin_quote = saved_begin;
  end_quote = saved_end;
}

TEST(EmitJoinedArgs, SeparatorsAndBuiltinArguments) {
  token_data name, a, ref, b;
  name.kind = a.kind = b.kind = token_data_type::text;
  name.text = "m";
  a.text = "a";
  b.text = "b";
  ref.kind = token_data_type::builtin_ref;  // shows as nothing
  token_data* argv[] = {&name, &a, &ref, &b};
  arena out;
  arena_init(&out);
  emit_joined_args(&out, 4, argv, " ", false);
  // The builtin adds no text but keeps its place: "a", space, nothing, space, "b" gives two
  // spaces.
  EXPECT_EQ(std::string(arena_base(&out), arena_object_size(&out)), "a  b");
  // Taking off the whole size empties the object, so the next check sees new output alone. A count
  // of 1 means just the name, hence no text at all.
  arena_shrink(&out, arena_object_size(&out));
  emit_joined_args(&out, 1, argv, ",", true);
  EXPECT_EQ(arena_object_size(&out), 0u);
  arena_destroy(&out);
}

}  // namespace
