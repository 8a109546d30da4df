// An Env that counts the system calls the store makes and passes each one on to another Env.
//
// The benchmark puts one between a Store and the real POSIX Env to report system calls per
// operation, and the reads the store served from its file mappings (which the store tells its
// Env of, though they make no call). It owns nothing: the wrapped Env must outlive it. Counts
// only grow; a caller takes a `Counts` snapshot before and after a stretch of work and
// subtracts. It also knows how many byte locks are held at the moment.
#pragma once

#include <cstdint>
#include <vector>

#include "store/env.h"

namespace bench {

struct Counts {
  uint64_t reads = 0;    // pread calls
  uint64_t writes = 0;   // pwrite calls
  uint64_t locks = 0;    // byte-lock requests (granted or refused)
  uint64_t unlocks = 0;  // byte-lock releases
  uint64_t other = 0;    // open, create, close, unlink, size, map, unmap
  uint64_t checks = 0;   // link-count queries of the open files: one statx each
  uint64_t mapped = 0;   // reads served from a file mapping: no system call

  uint64_t total() const { return reads + writes + locks + unlocks + other + checks; }
  Counts operator-(const Counts& o) const {
    return {reads - o.reads, writes - o.writes, locks - o.locks,  unlocks - o.unlocks,
            other - o.other, checks - o.checks, mapped - o.mapped};
  }
};

class CountingEnv final : public store::Env {
 public:
  explicit CountingEnv(store::Env* inner) : inner_(inner) {}

  const Counts& counts() const { return counts_; }
  // Lock calls granted and not matched by a release since, on descriptors still open (closing a
  // descriptor drops its locks): the locks held, none once every change has ended.
  uint64_t locks_held() const {
    uint64_t n = 0;
    for (const uint64_t held : held_) n += held;
    return n;
  }

  int open(const char* path, Access access) override {
    ++counts_.other;
    return inner_->open(path, access);
  }
  int create_new(const char* path) override {
    ++counts_.other;
    return inner_->create_new(path);
  }
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    ++counts_.reads;
    return inner_->pread(fd, buf, len, offset);
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
    ++counts_.writes;
    return inner_->pwrite(fd, buf, len, offset);
  }
  int close(int fd) override {
    ++counts_.other;
    if (fd >= 0 && static_cast<size_t>(fd) < held_.size()) held_[static_cast<size_t>(fd)] = 0;
    return inner_->close(fd);
  }
  int unlink(const char* path) override {
    ++counts_.other;
    return inner_->unlink(path);
  }
  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override {
    ++(lock ? counts_.locks : counts_.unlocks);
    const bool done = inner_->ofd_lock(fd, offset, len, lock);
    // The store releases only what it took, so a count per descriptor does (a set of every
    // held byte would grow with the store's own lock table and show in the memory measured).
    if (fd < 0) return done;
    if (static_cast<size_t>(fd) >= held_.size()) held_.resize(static_cast<size_t>(fd) + 1);
    uint64_t& held = held_[static_cast<size_t>(fd)];
    if (done && lock) ++held;
    if (done && !lock && held > 0) --held;
    return done;
  }
  int64_t file_size(int fd) override {
    ++counts_.other;
    return inner_->file_size(fd);
  }
  void retry_pause() override { inner_->retry_pause(); }
  int64_t link_count(int fd) override {
    ++counts_.checks;
    return inner_->link_count(fd);
  }
  void* map_shared(int fd, uint64_t length) override {
    ++counts_.other;
    return inner_->map_shared(fd, length);
  }
  void unmap(void* address, uint64_t length) override {
    ++counts_.other;
    inner_->unmap(address, length);
  }
  void note_mapped_read(int fd, uint64_t offset, size_t length) override {
    ++counts_.mapped;
    inner_->note_mapped_read(fd, offset, length);
  }

 private:
  store::Env* inner_;
  Counts counts_;
  // By descriptor: the byte locks it holds. A plain vector, since every lock call of the
  // measured store passes here and a hash lookup would weigh on what is measured.
  std::vector<uint64_t> held_;
};

}  // namespace bench
