#include "support/arena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Arena, GrowingObjectSurvivesChunkMoves) {
  arena a;
  arena_init(&a, 64);
  char* mark = static_cast<char*>(arena_copy_text(&a, "mark", 4));
  std::string want;
  for (int i = 0; i < 10000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    arena_grow1(&a, c);
    want += c;
  }
  ASSERT_EQ(arena_object_size(&a), want.size());
  EXPECT_EQ(std::string(arena_base(&a), arena_object_size(&a)), want);
  EXPECT_STREQ(mark, "mark");  // finished objects never move
  char* obj = static_cast<char*>(arena_finish(&a));
  EXPECT_EQ(std::string(obj, want.size()), want);
  arena_release(&a, mark);
  EXPECT_EQ(arena_object_size(&a), 0u);
  arena_destroy(&a);
}

// An object alone in its chunk grows where it is, past the size the C
// library maps on its own: the bytes, the older chunk and the objects in it
// must survive every move.
TEST(Arena, LongObjectAloneInItsChunkKeepsOlderChunks) {
  arena a;
  arena_init(&a, 64);
  char* mark = arena_copy_text(&a, "mark", 4);
  arena_grow1(&a, 'x');  // the first growth past the chunk copies; later ones realloc
  const std::string block(4096, 'y');
  for (int i = 0; i < 2048; ++i) arena_grow(&a, block.data(), block.size());
  ASSERT_EQ(arena_object_size(&a), 1 + 2048 * block.size());
  const char* obj = static_cast<const char*>(arena_finish(&a));
  EXPECT_EQ(obj[0], 'x');
  EXPECT_EQ(std::string(obj + 1 + 2047 * block.size(), block.size()), block);
  EXPECT_STREQ(mark, "mark");
  EXPECT_TRUE(arena_contains(&a, mark));
  arena_release(&a, mark);  // walks back through the moved chunk to the first
  EXPECT_EQ(arena_object_size(&a), 0u);
  EXPECT_EQ(arena_copy_text(&a, "again", 5), mark);
  arena_destroy(&a);
}

// Writing in place: a reservation past the chunk's end moves the growing
// object first, and only the committed bytes join it.
TEST(Arena, ReserveAndCommitAppendInPlace) {
  arena a;
  arena_init(&a, 64);
  arena_grow(&a, "head:", 5);
  char* room = arena_reserve(&a, 100);
  EXPECT_EQ(room, arena_base(&a) + 5);
  memset(room, 'x', 100);
  arena_commit(&a, 60);  // wrote 100, kept 60
  arena_grow1(&a, '|');
  EXPECT_EQ(std::string(arena_base(&a), arena_object_size(&a)),
            "head:" + std::string(60, 'x') + "|");
  arena_destroy(&a);
}

TEST(Arena, ReleaseFreesLaterObjectsOnly) {
  arena a;
  arena_init(&a, 64);
  char* first = arena_copy_text(&a, "first", 5);
  char* second = arena_copy_text(&a, "second", 6);
  for (int i = 0; i < 50; ++i) arena_copy_text(&a, "0123456789012345678901234567890123456789", 40);
  arena_release(&a, second);
  EXPECT_TRUE(arena_contains(&a, first));
  EXPECT_STREQ(first, "first");
  char* again = arena_copy_text(&a, "again", 5);
  EXPECT_EQ(again, second);  // space after the mark is reused
  arena_release(&a, nullptr);
  EXPECT_FALSE(arena_contains(&a, first));
  arena_destroy(&a);
}
