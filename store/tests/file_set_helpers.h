// Helpers for the tests of the store's files: a temporary directory, byte access to files,
// a count of open descriptors and an Env that injects faults.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/env.h"
#include "tests/support/temp_dir.h"

namespace store::filetest {

// A fresh directory, removed with its contents when the object goes: the shared one.
using TempDir = test_support::TempDir;

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
bool file_exists(const std::string& path);
// Overwrites `width` bytes (1, 2 or 4) at `offset` with `value`, little-endian.
void poke(const std::string& path, uint32_t offset, int width, uint32_t value);
uint32_t peek(const std::string& path, uint32_t offset, int width);
// Seals the node image of `node_size` bytes at `position` again after a poke: a damaged node
// written whole, as opposed to one whose write was cut.
void reseal_node(const std::string& path, uint32_t position, size_t node_size);
void truncate_file(const std::string& path, uint32_t size);
int open_fd_count();

// Passes every call to the POSIX Env, except what the knobs change. Counts calls.
class FaultEnv : public Env {
 public:
  int open(const char* path, Access access) override;
  int create_new(const char* path) override;
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override;
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override;
  int close(int fd) override;
  int unlink(const char* path) override;
  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override;
  int64_t file_size(int fd) override;
  void retry_pause() override { ++pauses; }

  // Knobs.
  long writes_before_failure = -1;  // >= 0: that many pwrite calls succeed, then all fail (ENOSPC)
  bool short_writes = false;        // a failing pwrite stores half the bytes instead of none
  std::function<bool(uint64_t offset)> refuse_lock;  // true: the lock request is refused

  // Counters.
  long writes = 0;
  long lock_calls = 0;
  long pauses = 0;
};

}  // namespace store::filetest
