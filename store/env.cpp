#include "store/env.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace store {
namespace {

// Sleeps `us` microseconds (below a second), the whole of it though signals arrive.
void sleep_us(long us) {
  struct timespec ts {
    0, us * 1000
  };
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

class PosixEnv final : public Env {
 public:
  int open(const char* path, Access access) override {
    const int flags = (access == Access::kReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int fd;
    do fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
  }

  int create_new(const char* path) override {
    int fd;
    do fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
  }

  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    ssize_t n;
    do n = ::pread(fd, buf, len, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
  }

  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
    ssize_t n;
    do n = ::pwrite(fd, buf, len, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
  }

  // Not retried on EINTR: on Linux the descriptor is gone even then.
  int close(int fd) override { return ::close(fd); }

  int unlink(const char* path) override { return ::unlink(path); }

  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override {
    struct flock fl {};
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;
    if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    // A descriptor opened read-only can hold only read locks. They still exclude every write
    // lock of the other copies, though not each other's read locks.
    if (lock && errno == EBADF) {
      fl.l_type = F_RDLCK;
      return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
    }
    return false;
  }

  bool ofd_lock_shared(int fd, uint64_t offset, uint64_t len) override {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  }

  bool ofd_lock_holder(int fd, uint64_t offset, uint64_t len, uint64_t* start) override {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return false;
    *start = static_cast<uint64_t>(fl.l_start);
    return true;
  }

  int64_t file_system_type(int fd) override {
    struct statfs st {};
    int r;
    do r = ::fstatfs(fd, &st);
    while (r != 0 && errno == EINTR);
    return r == 0 ? static_cast<int64_t>(st.f_type) : 0;
  }

  int sync(int fd) override {
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    return r;
  }

  void drop_cached(int fd) override { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

  int64_t file_size(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }

  // The link count alone: a full stat marks the file's fine-grained timestamps as read, which
  // makes the next write to the file slower on kernels with multigrain timestamps.
  int64_t link_count(int fd) override {
#ifdef STATX_NLINK
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_NLINK, &sx) == 0)
      return (sx.stx_mask & STATX_NLINK) != 0 ? int64_t{sx.stx_nlink} : -1;
    if (errno != ENOSYS) return -1;
#endif
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_nlink);
  }

  void* map_shared(int fd, uint64_t length) override {
    if (length > SIZE_MAX) return nullptr;  // a 32-bit address space cannot hold the range
    void* p =
        ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED | MAP_NORESERVE, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
  }

  void unmap(void* address, uint64_t length) override {
    ::munmap(address, static_cast<size_t>(length));
  }

  // 1 ms between attempts: with 3002 attempts a busy lock is given up after about 3 seconds.
  void retry_pause() override {
    sleep_us(1000);
  }
};

}  // namespace

void Env::network_settle_pause() {
  sleep_us(500'000);
  sleep_us(500'000);
  sleep_us(500'000);
}

void Env::settle_pause(int attempt) {
  sleep_us(100L << std::min(std::max(attempt, 0), 7));
}

Env* default_env() {
  static PosixEnv env;
  return &env;
}

}  // namespace store
