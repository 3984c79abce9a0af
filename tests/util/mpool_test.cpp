/*
 * Exercises a pool that builds one object at a time at mp_base inside a chain of chunks linked
 * newest first through mc_prev. Bytes are added with mpl_grow, mpl_append_byte or mpl_alloc, and
 * mpl_finish or mpl_getmem closes the object; a closed object stays put while the one being built
 * may move to a bigger chunk. mpl_free rewinds to an earlier object and mpl_destroy drops the
 * chunks. mpl_reserve reports a chunk it cannot get, while append and alloc end the process, with
 * vyr_fault_inject forcing the failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures/support/support.h"
#include "util/fault.h"
#include "util/mpool.h"

namespace {

// Measures from the chunk header to mc_limit, so the size includes the header.
size_t chunk_size(const MPL& p) {
  return static_cast<size_t>(p.mp_chunk->mc_limit - reinterpret_cast<memptr_t>(p.mp_chunk));
}

int chunk_count(const MPL& p) {
  int n = 0;
  for (MPC* c = p.mp_chunk; c != nullptr; c = c->mc_prev) ++n;
  return n;
}

TEST(Pool, FirstChunkSizes) {
  // 3996 bytes still fit the first 4096-byte chunk and 3997 do not, so 100 bytes of that chunk are
  // unavailable to the object; even 0 bytes gets a chunk.
  struct Case {
    memsz_t bytes;
    size_t chunk;
  } cases[] = {{0, 4096}, {1, 4096}, {3996, 4096}, {3997, 8192}, {5000, 8192}};
  for (const auto& c : cases) {
    MPL p;
    mpl_init(&p);
    std::string data(c.bytes, 'z');
    mpl_grow(&p, data.data(), c.bytes);
    EXPECT_EQ(chunk_count(p), 1);
    EXPECT_EQ(chunk_size(p), c.chunk) << c.bytes;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.mp_base) % 16, 0u);
    EXPECT_GE(p.mp_base, reinterpret_cast<memptr_t>(p.mp_chunk) + 16);
    mpl_destroy(&p);
  }
}

TEST(Pool, BuildTextAndFinishedObjectsNeverMove) {
  MPL p;
  mpl_init(&p);
  mpl_grow(&p, "SELECT ", 7);
  mpl_grow(&p, "1", 1);
  mpl_append_byte(&p, 0);
  char* first = reinterpret_cast<char*>(mpl_finish(&p));
  EXPECT_STREQ(first, "SELECT 1");
  // Overflow the chunk with a second object.
  for (int i = 0; i < 10000; ++i) mpl_append_byte(&p, 'a' + i % 26);
  mpl_append_byte(&p, 0);
  char* second = reinterpret_cast<char*>(mpl_finish(&p));
  // The first object still reads "SELECT 1" although the second had to move to a new chunk.
  EXPECT_STREQ(first, "SELECT 1");
  EXPECT_EQ(strlen(second), 10000u);
  EXPECT_EQ(second[25], 'z');
  EXPECT_EQ(chunk_count(p), 2);
  mpl_destroy(&p);
  EXPECT_EQ(p.mp_chunk, nullptr);
}

TEST(Pool, MovedObjectFreesChunkThatHeldOnlyIt) {
  MPL p;
  mpl_init(&p);
  for (int i = 0; i < 9000; ++i) mpl_append_byte(&p, 'q');
  // Growing to 9000 bytes outgrows both the 4096 and the 8192 chunk sizes, yet only the last chunk
  // remains.
  EXPECT_EQ(chunk_count(p), 1);  // earlier chunks held only this object
  EXPECT_EQ(mpl_object_size(&p), 9000u);
  mpl_destroy(&p);
}

TEST(Pool, Finish2ReportsLengthAndAligns) {
  MPL p;
  mpl_init(&p);
  mpl_grow(&p, "hello", 5);
  memsz_t n = 0;
  memptr_t a = mpl_finish2(&p, &n);
  EXPECT_EQ(n, 5u);
  mpl_grow(&p, "x", 1);
  memptr_t b = mpl_finish(&p);
  // The 5-byte "hello" ends at 5, and the next object starts at 16, the next multiple of 16.
  EXPECT_EQ(b - a, 16);
  mpl_destroy(&p);
}

TEST(Pool, GrowFromTheObjectItself) {
  MPL p;
  mpl_init(&p);
  mpl_grow(&p, "abc", 3);
  // Copy the object onto itself until it must move to a bigger chunk.
  for (int i = 0; i < 12; ++i) mpl_grow(&p, p.mp_base, mpl_object_size(&p));
  // The source is the object itself, which may move during the call; 3 bytes doubled 12 times
  // gives 3 << 12 = 12288.
  EXPECT_EQ(mpl_object_size(&p), 3u << 12);
  std::string s(reinterpret_cast<char*>(p.mp_base), 3u << 12);
  for (size_t i = 0; i < s.size(); i += 3) ASSERT_EQ(s.compare(i, 3, "abc"), 0) << i;
  mpl_destroy(&p);
}

TEST(Pool, AllocGetmemAlign) {
  MPL p;
  mpl_init(&p);
  mpl_grow(&p, "ab", 2);
  memptr_t base = p.mp_base;
  memptr_t r = mpl_alloc(&p, 20);
  // mpl_alloc hands out the 20 bytes right after "ab" and keeps building the same object, whose
  // size then reads 32, not 2 + 20 = 22.
  EXPECT_EQ(r, base + 2);
  EXPECT_EQ(p.mp_base, base);
  EXPECT_EQ(mpl_object_size(&p), 32u);
  mpl_align(&p);
  EXPECT_EQ(mpl_object_size(&p), 32u);
  mpl_append_byte(&p, 1);
  mpl_align(&p);
  // 32 + 1 = 33 bytes is rounded up to 48.
  EXPECT_EQ(mpl_object_size(&p), 48u);
  memptr_t g = mpl_getmem(&p, 100);
  EXPECT_EQ(g, base);
  // mpl_getmem closes the 48 + 100 = 148-byte object at base, and the next object starts 160 bytes
  // on.
  EXPECT_EQ(p.mp_base - base, 160);
  mpl_destroy(&p);
}

TEST(Pool, FreeBackToPosition) {
  MPL p;
  mpl_init(&p);
  mpl_grow(&p, "one", 4);
  memptr_t first = mpl_finish(&p);
  for (int k = 0; k < 5; ++k) {
    std::string big(3000, 'a' + k);
    mpl_grow(&p, big.c_str(), big.size() + 1);
    mpl_finish(&p);
  }
  EXPECT_GT(chunk_count(p), 1);
  // Rewinding to the first object releases the chunks added after it and makes its address the
  // start of the next object.
  mpl_free(&p, first);
  EXPECT_EQ(chunk_count(p), 1);
  EXPECT_EQ(p.mp_base, first);
  mpl_grow(&p, "two", 4);
  EXPECT_STREQ(reinterpret_cast<char*>(mpl_finish(&p)), "two");
  // Null empties the object being built; an unknown position empties the pool.
  mpl_grow(&p, "xyz", 3);
  mpl_free(&p, nullptr);
  EXPECT_EQ(mpl_object_size(&p), 0u);
  char elsewhere;
  // A position in no chunk empties the whole pool, which still takes new objects afterwards.
  mpl_free(&p, reinterpret_cast<memptr_t>(&elsewhere));
  EXPECT_EQ(p.mp_chunk, nullptr);
  EXPECT_EQ(p.mp_next, nullptr);
  mpl_grow(&p, "again", 6);
  EXPECT_STREQ(reinterpret_cast<char*>(mpl_finish(&p)), "again");
  mpl_destroy(&p);
}

// The one pool operation that reports a chunk it cannot have instead of
// ending the process; the room it makes takes appends without a new chunk.
TEST(Pool, ReserveReportsAFailedChunkAndMakesRoom) {
  MPL p;
  mpl_init(&p);
  // With the injector at 0 the first chunk cannot be had, so reserve returns false and the pool
  // stays empty.
  vyr_fault_inject(0);
  EXPECT_FALSE(mpl_reserve(&p, 10));
  vyr_fault_inject(-1);
  EXPECT_EQ(p.mp_chunk, nullptr);
  EXPECT_EQ(p.mp_next, nullptr);

  mpl_grow(&p, "abc", 3);
  MPC* first = p.mp_chunk;
  // 3 + 100 bytes fit the first chunk, so no new chunk is taken.
  EXPECT_TRUE(mpl_reserve(&p, 100));  // fits already
  EXPECT_EQ(p.mp_chunk, first);
  // Past the chunk: a failure leaves the object where it was.
  vyr_fault_inject(0);
  EXPECT_FALSE(mpl_reserve(&p, 5000));
  vyr_fault_inject(-1);
  EXPECT_EQ(p.mp_chunk, first);
  EXPECT_EQ(mpl_object_size(&p), 3u);
  // A size near UINT64_MAX is refused without any injected failure and without moving the object.
  EXPECT_FALSE(mpl_reserve(&p, UINT64_MAX - 10));  // no chunk is that large
  EXPECT_EQ(p.mp_chunk, first);

  ASSERT_TRUE(mpl_reserve(&p, 5000));
  MPC* room = p.mp_chunk;
  EXPECT_EQ(mpl_object_size(&p), 3u);
  // No allocation would succeed now: the appends use the room reserved.
  vyr_fault_inject(0);
  // Every append lands in the reserved room, so none of them needs a new chunk.
  for (int i = 0; i < 5000; ++i) mpl_append_byte(&p, 'x');
  vyr_fault_inject(-1);
  EXPECT_EQ(p.mp_chunk, room);
  EXPECT_EQ(mpl_object_size(&p), 5003u);
  EXPECT_EQ(memcmp(p.mp_base, "abcx", 4), 0);
  mpl_destroy(&p);
}

TEST(PoolDeathTest, ChunkFailureTerminates) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An append that needs the first chunk ends the process with code 1 and both lines of the
  // message.
  EXPECT_EXIT(
      {
        MPL p;
        mpl_init(&p);
        vyr_fault_inject(0);
        mpl_append_byte(&p, 'x');
      },
      testing::ExitedWithCode(1), "out of memory\nserver shutting down");
  EXPECT_EXIT(
      {
        MPL p;
        mpl_init(&p);
        mpl_alloc(&p, UINT64_MAX - 10);
      },
      testing::ExitedWithCode(1), "out of memory");
}

}  // namespace
