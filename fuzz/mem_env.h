// An Env that keeps files in memory, for the fuzz harnesses: a file set built from the fuzzer's
// bytes is opened, read and changed without touching the disk.
//
// Files are byte vectors keyed by path; a descriptor names one file. Locks are always granted:
// the harnesses run one store, and open-file-description locks taken through one descriptor
// never refuse each other. A write that would grow a file past `kMaxFileBytes` fails with
// ENOSPC, so a damaged header that points far out cannot make the harness eat all memory.
//
// The MemEnv owns the files; descriptors stay valid until closed. Single-threaded.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/env.h"

namespace fuzz {

class MemEnv : public store::Env {
 public:
  static constexpr uint64_t kMaxFileBytes = 8u << 20;

  // Puts a file in place, replacing one of the same path.
  void put(const std::string& path, const uint8_t* data, size_t size) {
    files_[path] = std::make_shared<std::vector<uint8_t>>(data, data + size);
  }
  const std::vector<uint8_t>* file(const std::string& path) const {
    const auto it = files_.find(path);
    return it == files_.end() ? nullptr : it->second.get();
  }

  int open(const char* path, Access) override {
    const auto it = files_.find(path);
    if (it == files_.end()) return fail(ENOENT);
    return add_fd(it->second);
  }
  int create_new(const char* path) override {
    if (files_.count(path) != 0) return fail(EEXIST);
    auto f = std::make_shared<std::vector<uint8_t>>();
    files_[path] = f;
    return add_fd(f);
  }
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    auto* f = lookup(fd);
    if (f == nullptr) return fail(EBADF);
    if (offset >= f->size()) return 0;
    const size_t n = std::min<uint64_t>(len, f->size() - offset);
    std::memcpy(buf, f->data() + offset, n);
    return static_cast<ssize_t>(n);
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
    auto* f = lookup(fd);
    if (f == nullptr) return fail(EBADF);
    if (offset + len > kMaxFileBytes) return fail(ENOSPC);
    if (f->size() < offset + len) f->resize(offset + len, 0);
    if (len != 0) std::memcpy(f->data() + offset, buf, len);
    return static_cast<ssize_t>(len);
  }
  int close(int fd) override { return fds_.erase(fd) == 1 ? 0 : fail(EBADF); }
  int unlink(const char* path) override { return files_.erase(path) == 1 ? 0 : fail(ENOENT); }
  bool ofd_lock(int fd, uint64_t, uint64_t, bool) override { return lookup(fd) != nullptr; }
  int64_t file_size(int fd) override {
    auto* f = lookup(fd);
    return f == nullptr ? fail(EBADF) : static_cast<int64_t>(f->size());
  }
  void retry_pause() override {}
  // No other process writes these files: a torn-looking node is damage, with nothing to wait for.
  void settle_pause(int /*attempt*/) override {}

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }
  int add_fd(std::shared_ptr<std::vector<uint8_t>> f) {
    const int fd = next_fd_++;
    fds_[fd] = std::move(f);
    return fd;
  }
  std::vector<uint8_t>* lookup(int fd) {
    const auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second.get();
  }

  std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> files_;
  std::map<int, std::shared_ptr<std::vector<uint8_t>>> fds_;
  int next_fd_ = 3;
};

}  // namespace fuzz
