// The machine layer's one ring buffer: a fixed array of N elements (a
// power of two) with free-running read and write counts, so that full and
// empty need no extra flag and an index is a mask, not a division. Used
// for every queue of bytes in the machine: the lines' buffers, the FOSSIL
// driver's buffers, the keyboard queue, the UART FIFOs.
//
// Besides element-wise Put/Take it hands out the contiguous runs of the
// array (Front/Back), so that a system call or a block copy works on the
// ring in place, without a staging copy.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace pc {

template <typename T, int N>
class Ring {
  static_assert(N > 0 && (N & (N - 1)) == 0, "ring sizes are powers of two");
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr int kSize = N;

  int Count() const { return int(in_ - out_); }
  int Free() const { return N - Count(); }
  bool Empty() const { return in_ == out_; }
  bool Full() const { return Count() == N; }
  void Clear() { in_ = out_ = 0; }

  // Put only with room, Take and Peek only when not empty.
  void Put(T v) { buf_[in_++ & kMask] = v; }
  T Take() { return buf_[out_++ & kMask]; }
  const T& Peek(int i = 0) const { return buf_[(out_ + i) & kMask]; }
  T& Peek(int i = 0) { return buf_[(out_ + i) & kMask]; }
  // The element put last (only when not empty).
  T& Last() { return buf_[(in_ - 1) & kMask]; }

  // Block copies; each moves as many elements as there are (room for) and
  // returns that count.
  int Write(const T* src, int n) {
    if (n > Free()) n = Free();
    for (int done = 0; done < n;) {
      int run = Contiguous(in_, n - done);
      std::memcpy(&buf_[in_ & kMask], src + done, run * sizeof(T));
      in_ += run;
      done += run;
    }
    return n;
  }
  int Read(T* dst, int n) {
    if (n > Count()) n = Count();
    for (int done = 0; done < n;) {
      int run = Contiguous(out_, n - done);
      std::memcpy(dst + done, &buf_[out_ & kMask], run * sizeof(T));
      out_ += run;
      done += run;
    }
    return n;
  }

  // The first contiguous run of elements waiting to be taken, and the
  // taking of the first n of them (n at most Count()).
  const T* Front(int& n) const {
    n = Contiguous(out_, Count());
    return &buf_[out_ & kMask];
  }
  void Drop(int n) { out_ += n; }
  // The first contiguous run of free room, and the putting of n elements
  // written there (n at most Free()).
  T* Back(int& n) {
    n = Contiguous(in_, Free());
    return &buf_[in_ & kMask];
  }
  void Commit(int n) { in_ += n; }

  // Elements ever put and ever taken, for positions in the stream.
  uint32_t Puts() const { return in_; }
  uint32_t Takes() const { return out_; }

 private:
  static constexpr uint32_t kMask = N - 1;
  // Of want elements from count `at`, how many lie before the array's end.
  static int Contiguous(uint32_t at, int want) {
    int toEnd = N - int(at & kMask);
    return want < toEnd ? want : toEnd;
  }

  T buf_[N];
  uint32_t in_ = 0, out_ = 0;
};

}  // namespace pc
