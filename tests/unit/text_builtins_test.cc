#include <gtest/gtest.h>

#include <string>

#include "builtins/text.h"

namespace {

struct range_case {
  const char* text;
  const char* want;
};

const range_case range_cases[] = {
    {"a-d", "abcd"},
    {"d-a", "dcba"},
    {"-a", "-a"},  // a leading "-" is itself
    {"a-", "a-"},  // so is a trailing one
    {"a-c-e", "abcde"},
    {"--", "--"},
    {"a-a", "a"},
    {"x-za-c", "xyzabc"},
    {"---", "-"},  // "-" to "-" adds nothing after the first "-"
    {"0-9", "0123456789"},
    {"\x7e-\x82", "\x7e\x7f\x80\x81\x82"},  // bytes compare unsigned
    {"\x82-\x7e", "\x82\x81\x80\x7f\x7e"},
};

TEST(ExpandCharRanges, CaseTable) {
  arena work;
  arena_init(&work);
  for (const range_case& c : range_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(std::string(expand_char_ranges(&work, c.text)), c.want);
  }
  // Every byte value from 1 up, written out in one range.
  std::string all = expand_char_ranges(&work, "\x01-\xff");
  ASSERT_EQ(all.size(), 255u);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(static_cast<unsigned char>(all[i]), i + 1);
  arena_destroy(&work);
}

}  // namespace
