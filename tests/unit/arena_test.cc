#include "support/arena.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/allocation_guard.h"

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

// A long object that starts among others moves to a chunk mapped on its own,
// leaving them where they are; the objects after it share that chunk, and
// releasing a mark before it gives the mapping back.
TEST(Arena, LongObjectsAmongOthersGetChunksOfTheirOwn) {
  arena a;
  arena_init(&a, 64);
  char* mark = arena_copy_text(&a, "mark", 4);
  char* before = arena_copy_text(&a, "before", 6);
  const std::string block(1000, 'z');
  const size_t pieces = 3 * mapped_chunk_bytes / block.size();
  for (size_t i = 0; i < pieces; ++i) arena_grow(&a, block.data(), block.size());
  arena_grow1(&a, '\0');
  const char* obj = static_cast<const char*>(arena_finish(&a));
  char* after = arena_copy_text(&a, "after", 5);
  EXPECT_EQ(strlen(obj), pieces * block.size());
  EXPECT_EQ(std::string(obj + (pieces - 1) * block.size()), block);
  EXPECT_STREQ(before, "before");
  EXPECT_STREQ(after, "after");
  arena_release(&a, before);
  EXPECT_FALSE(arena_contains(&a, obj));
  EXPECT_TRUE(arena_contains(&a, mark));
  EXPECT_STREQ(mark, "mark");
  arena_destroy(&a);
}

#if QZ_ALLOCATION_GUARD
// A chunk mapped on its own is refused as malloc would refuse it.
TEST(ArenaDeathTest, RefusedMappingEndsTheRunAsExhaustedMemory) {
  EXPECT_EXIT(
      {
        allocation_failure_hook = [](size_t size) { return size >= mapped_chunk_bytes; };
        arena a;
        arena_init(&a, 64);
        const std::string block(1000, 'z');
        for (size_t i = 0; i < 2 * mapped_chunk_bytes / block.size(); ++i)
          arena_grow(&a, block.data(), block.size());
        _exit(0);
      },
      testing::ExitedWithCode(1), "memory exhausted");
}
#endif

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
