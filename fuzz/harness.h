// What the fuzz harnesses share: the entry point each one defines, a reader over the fuzzer's
// bytes, and the internal-error stop turned into an accepted outcome.
//
// Each harness defines `LLVMFuzzerTestOneInput`; with clang it is linked with libFuzzer, with
// other compilers with replay_main.cpp, which runs it over the files of a corpus directory.
//
// The store ends the program on states a sound file never reaches (exit 100). Under a fuzzer
// that would count as a crash, so `StopGuard` installs a stop hook that throws `InternalStop`
// back to the harness instead; the harness catches it and ends that input there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// Thrown by the stop hook in place of exit(100).
struct InternalStop {
  int internal_error;
  int current_error;
};

// Installs the throwing stop hook for its lifetime and restores the normal stop after.
class StopGuard {
 public:
  StopGuard();
  ~StopGuard();
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;
};

// Hands out the fuzzer's bytes front to back; past the end every read gives zeros.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  size_t left() const { return empty() ? 0 : size_ - pos_; }
  uint8_t u8() { return empty() ? 0 : data_[pos_++]; }
  uint16_t u16() {
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  // Up to `n` bytes; `*got` tells how many there were.
  const uint8_t* take(size_t n, size_t* got) {
    const uint8_t* p = data_ + (empty() ? size_ : pos_);
    *got = n < left() ? n : left();
    pos_ += *got;
    return p;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz
