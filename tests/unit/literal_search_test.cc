#include "support/literal_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

const char* reference(const std::string& s, const std::string& needle) {
  return static_cast<const char*>(memmem(s.data(), s.size(), needle.data(), needle.size()));
}

TEST(LiteralSearch, EdgesOfSubjectAndNeedle) {
  const std::string s = "the quick brown fox";
  struct {
    const char* needle;
    long want;  // offset, or -1
  } cases[] = {{"", 0},
               {"the", 0},
               {"fox", 16},
               {"x", 18},
               {"quick brown fox", 4},
               {"foxy", -1},
               {"q", 4},
               {"the quick brown fox!", -1},
               {" ", 3}};
  for (const auto& c : cases) {
    const char* got = find_literal(s.data(), s.size(), c.needle, strlen(c.needle));
    EXPECT_EQ(got ? got - s.data() : -1, c.want) << c.needle;
  }
  // NUL bytes are bytes like any other, and nothing past n is read.
  const std::string z("ab\0cd\0ef", 8);
  EXPECT_EQ(find_literal(z.data(), z.size(), "d\0e", 3), z.data() + 4);
  EXPECT_EQ(find_literal(z.data(), 5, "cd\0", 3), nullptr);
}

// Subjects over two or three letters make the rarest byte common and every
// candidate a near miss, so the count of misses sends searches on to memmem;
// over ordinary text the memchr loop answers.  Either way the first
// occurrence is memmem's.
TEST(LiteralSearch, FirstOccurrenceAsMemmemOverRandomSubjects) {
  std::mt19937 rng(42);
  for (const char* alphabet : {"ab", "abq", "etaoin zq", "zq"}) {
    const size_t letters = strlen(alphabet);
    for (int round = 0; round < 300; ++round) {
      std::string s(rng() % 3000, ' ');
      for (char& ch : s) ch = alphabet[rng() % letters];
      std::string needle(1 + rng() % 8, ' ');
      for (char& ch : needle) ch = alphabet[rng() % letters];
      EXPECT_EQ(find_literal(s.data(), s.size(), needle.data(), needle.size()),
                reference(s, needle))
          << alphabet << " needle " << needle;
    }
  }
}

}  // namespace
