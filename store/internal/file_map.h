// A read-only shared mapping of one open file, through which the store reads the file's bytes
// without a system call for every read.
//
// On Linux a shared mapping shows a file's current contents: a write by another process is seen
// by the next read through the mapping exactly as by the next pread, because both read the same
// page cache. Reading through the mapping therefore still reads the file at every use, as shared
// mode asks; it only drops the system call.
//
// The mapping reserves the whole 32-bit position range once; only bytes below the file's size as
// last learned are read through it. A read reaching further asks the size again (the file may have
// grown through another copy); when it is still beyond, `read` returns false and the caller reads
// with pread, which reports the short read as before. `note_size` tells the mapping of growth the
// caller made itself, so its own appends cost no size query.
//
// Nothing in the store ever shortens a file, but something outside it can. A read through the
// mapping that meets a page beyond the shortened end would raise SIGBUS; a guard (file_map.cpp)
// puts a page of zeros there instead and marks the mapping broken, `read` then drops the mapping
// and returns false, and from then on the caller reads with pread and sees the short file.
//
// An Env that cannot map (every test Env that injects read faults) leaves the map inactive, and
// all reads go through pread. Not thread-safe; one per open descriptor; movable, not copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "store/env.h"

namespace store {

class FileMap {
 public:
  // The reserved length: every position the format can name, and a record's length beyond it.
  static constexpr uint64_t kReserve = (uint64_t{1} << 32) + 65536;

  FileMap() = default;
  FileMap(FileMap&& o) noexcept;
  FileMap& operator=(FileMap&& o) noexcept;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap() { reset(); }

  // Maps the file open on `fd`. Leaves the map inactive when the Env cannot map or the guard
  // has no room; the caller then reads with pread.
  void attach(Env* env, int fd);
  bool active() const { return base_ != nullptr; }

  // Copies `length` bytes from `position` into `out` and returns true, or returns false (and
  // copies nothing the caller may use) when the caller must read with pread instead.
  bool read(uint64_t position, void* out, size_t length);

  // Whether the `length` bytes at `position` are `bytes` now, compared in place: a second read
  // of bytes just read, without copying them again. nullopt when the mapping cannot tell (the
  // bytes lie beyond it, or it broke): the caller reads again with pread.
  std::optional<bool> equals(uint64_t position, const void* bytes, size_t length);

  // Asks the processor to fetch `length` bytes from `position` ahead of a read. A hint only:
  // it reads nothing, and bytes beyond the size last learned are left alone.
  void prefetch(uint64_t position, size_t length) const;

  // The file is at least `end` bytes long now (the caller has just written up to there).
  void note_size(uint64_t end) {
    if (end > known_size_ && end <= kReserve) known_size_ = end;
  }

  // Unmaps; the map is inactive afterwards.
  void reset();

 private:
  Env* env_ = nullptr;
  int fd_ = -1;
  const uint8_t* base_ = nullptr;
  uint64_t known_size_ = 0;  // bytes known to exist in the file
  int guard_slot_ = -1;      // this mapping's entry in the SIGBUS guard
};

}  // namespace store
