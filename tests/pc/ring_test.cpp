// The machine's ring buffer: counts, wrap-around of element and block
// access, the contiguous runs handed to system calls.
#include <gtest/gtest.h>

#include <string>

#include "pc/ring.h"

namespace {

using Ring8 = pc::Ring<char, 8>;

// Puts an eight-element character ring through its three ways of access: single elements, block
// copies and the contiguous runs lent out as pointers. Drain takes from the oldest element until
// the ring is empty, so it checks the order and leaves the ring ready for reuse. The cases fill
// the array or move its start first, because wrapping shows only when the data crosses the end.
std::string Drain(Ring8& r) {
  std::string s;
  while (!r.Empty()) s += r.Take();
  return s;
}

TEST(RingTest, FullAndEmptyWithoutAFlag) {
  Ring8 r;
  EXPECT_TRUE(r.Empty());
  for (char c = 'a'; c < 'a' + 8; ++c) r.Put(c);
  EXPECT_TRUE(r.Full());
  EXPECT_EQ(r.Free(), 0);
  EXPECT_EQ(r.Peek(), 'a');
  EXPECT_EQ(r.Peek(7), 'h');
  EXPECT_EQ(r.Last(), 'h');
  EXPECT_EQ(Drain(r), "abcdefgh");
  r.Put('x');
  r.Clear();
  EXPECT_TRUE(r.Empty());
}

TEST(RingTest, BlockCopiesWrapAndStopAtTheBounds) {
  struct Case {
    const char* what;
    int skip;          // elements put and taken first, to move the start
    std::string put;   // then written as one block
    int written;
    int readMax;       // then read as one block
    std::string read;
  } cases[] = {
      {"from the start", 0, "abc", 3, 8, "abc"},
      {"across the end of the array", 6, "abcde", 5, 8, "abcde"},
      {"more than the room", 3, "abcdefghij", 8, 8, "abcdefgh"},
      {"a read shorter than the count", 7, "abcd", 4, 2, "ab"},
  };
  for (const Case& c : cases) {
    Ring8 r;
    // Equal puts and takes leave the ring empty with its start moved: after 6, a block of 5 fills
    // slots 6 and 7, then 0 to 2.
    for (int i = 0; i < c.skip; ++i) {
      r.Put('.');
      r.Take();
    }
    EXPECT_EQ(r.Write(c.put.data(), int(c.put.size())), c.written) << c.what;
    char out[16];
    int n = r.Read(out, c.readMax);
    EXPECT_EQ(std::string(out, n), c.read) << c.what;
    EXPECT_EQ(r.Count(), c.written - n) << c.what;
  }
}

TEST(RingTest, ContiguousRunsEndAtTheArraysEnd) {
  Ring8 r;
  for (int i = 0; i < 6; ++i) r.Put('.');
  for (int i = 0; i < 6; ++i) r.Take();
  int n;
  char* back = r.Back(n);
  EXPECT_EQ(n, 2) << "free room up to the end of the array first";
  back[0] = 'a';
  back[1] = 'b';
  r.Commit(2);
  back = r.Back(n);
  EXPECT_EQ(n, 6) << "then the rest from its start";
  back[0] = 'c';
  r.Commit(1);
  const char* front = r.Front(n);
  EXPECT_EQ(std::string(front, n), "ab");
  // Dropping the run "ab" moves the front to slot 0, where "c" waits.
  r.Drop(n);
  front = r.Front(n);
  EXPECT_EQ(std::string(front, n), "c");
  // 6 + 2 takes against 6 + 2 + 1 puts: the difference of 1 is the "c" still held.
  EXPECT_EQ(r.Takes(), 8u) << "counts run on across wraps";
  EXPECT_EQ(r.Puts(), 9u);
}

}  // namespace
