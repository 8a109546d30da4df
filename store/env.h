// The store's seam to the operating system: files, positioned transfers and byte-range locks.
//
// Every system call the file layer makes goes through an `Env`, so tests can wrap the real one
// and inject a short write, a refused lock or a full disk. `default_env()` is the POSIX
// implementation; it is stateless and lives for the whole process, so any number of stores may
// share it.
//
// Conventions: calls that fail return -1 (or false) and leave the reason in errno, exactly as
// the system calls do. An injected fault must set errno too. Locks are open-file-description
// locks (F_OFD_SETLK): they belong to the descriptor, not to the process, so two descriptors in
// one process exclude each other as two processes do, and closing a descriptor drops its locks.
//
// `UniqueFd` owns one descriptor and closes it through its Env when destroyed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace store {

class Env {
 public:
  enum class Access { kReadWrite, kReadOnly };

  virtual ~Env() = default;

  // Opens an existing file. Returns a descriptor or -1.
  virtual int open(const char* path, Access access) = 0;
  // Creates a new file for reading and writing; fails (EEXIST) when it exists. Returns a
  // descriptor or -1.
  virtual int create_new(const char* path) = 0;
  // Positioned transfers; return the byte count moved (possibly short) or -1.
  virtual ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) = 0;
  virtual int close(int fd) = 0;
  virtual int unlink(const char* path) = 0;
  // Takes (lock = true) or releases a non-blocking exclusive lock on [offset, offset + len).
  // Returns false when the lock is refused or the call fails.
  virtual bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) = 0;
  // A shared lock on [offset, offset + len): granted beside other shared locks, refused while
  // another descriptor holds an exclusive one there. False when refused or the call fails. The
  // default grants it without locking: an Env that cannot lock shares as a local disk does.
  virtual bool ofd_lock_shared(int fd, uint64_t offset, uint64_t len) {
    (void)fd;
    (void)offset;
    (void)len;
    return true;
  }
  // Whether another descriptor holds a lock (either kind) in [offset, offset + len), without
  // taking one; `*start`, when it does, gets the first byte of one such lock. The default knows
  // of none.
  virtual bool ofd_lock_holder(int fd, uint64_t offset, uint64_t len, uint64_t* start) {
    (void)fd;
    (void)offset;
    (void)len;
    (void)start;
    return false;
  }
  // The kind of file system the file open on `fd` lies on: statfs's f_type, 0 when the call
  // failed. The default, kNoFileSystem, is an Env without real files (store/file_system.h).
  static constexpr int64_t kNoFileSystem = -1;
  virtual int64_t file_system_type(int fd) {
    (void)fd;
    return kNoFileSystem;
  }
  // Makes the file's writes durable on its file system (fsync): on a network file system they
  // have then left this client. 0 or -1. The default has nothing to write out.
  virtual int sync(int fd) {
    (void)fd;
    return 0;
  }
  // Drops what this machine keeps of the file's pages, so that the next reads fetch them again
  // (posix_fadvise DONTNEED). The default keeps nothing.
  virtual void drop_cached(int fd) { (void)fd; }
  // The pause a copy that has just become the sole writer of files on a network file system
  // makes before it reads them: long enough for the client caches of its mount (attributes and
  // small-file contents, kept for 1 s by default) to have let go of what they held before
  // another client's last changes. 1.5 s; an Env for tests may make it shorter.
  virtual void network_settle_pause();
  // Current size of the file in bytes, or -1.
  virtual int64_t file_size(int fd) = 0;
  // The pause between two attempts at a busy lock.
  virtual void retry_pause() = 0;
  // The pause before the `attempt`th (from 0) read again of a node that another copy seems to
  // be writing: a writer the scheduler stopped in the middle of its copy leaves the same torn
  // image for as long as it waits, which can be milliseconds on a busy machine. Sleeps 0.1 ms
  // doubled each attempt, at most 12.8 ms; an Env for tests may make it shorter.
  virtual void settle_pause(int attempt);
  // How many names lead to the file open on `fd` (one statx asking for the link count alone,
  // or one fstat where statx is missing): 0 once the file was deleted, or replaced by another
  // under its name. -1 when the call failed, and always for an Env that cannot tell, which then
  // never has a file reported gone.
  virtual int64_t link_count(int fd) {
    (void)fd;
    return -1;
  }
  // Maps `length` bytes of the file open on `fd`, from offset 0, read-only and shared, so that
  // reads through the address see the file's current contents. Returns nullptr when this Env
  // reads only through pread (the default: an Env that injects read faults must see every
  // read). `length` may exceed the file's size.
  virtual void* map_shared(int fd, uint64_t length) {
    (void)fd;
    (void)length;
    return nullptr;
  }
  // Undoes a map_shared.
  virtual void unmap(void* address, uint64_t length) {
    (void)address;
    (void)length;
  }
  // Told of every read the store served from a mapping instead of with pread: no system call
  // was made, but an Env that counts the store's reads sees them all. The default ignores it.
  virtual void note_mapped_read(int fd, uint64_t offset, size_t length) {
    (void)fd;
    (void)offset;
    (void)length;
  }
};

// The POSIX implementation. Never null; not owned by the caller.
Env* default_env();

class UniqueFd {
 public:
  UniqueFd() = default;
  UniqueFd(Env* env, int fd) : env_(env), fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : env_(o.env_), fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      env_ = o.env_;
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor (if any) and returns the close result (0 when there was none).
  int reset() {
    if (fd_ < 0) return 0;
    const int rc = env_->close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  Env* env_ = nullptr;
  int fd_ = -1;
};

}  // namespace store
