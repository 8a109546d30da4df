/*
 * Gives tests byte-level access to files on disk and an Env that can be made to fail. The editing
 * helpers load the whole file, change it in memory and write it back truncated, so nothing else
 * may write the file meanwhile. FaultEnv hands its calls to default_env() unless a knob stops
 * them; writes and lock requests are counted first, so refused ones count too.
 */
#include "store/tests/file_set_helpers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "store/node.h"

namespace store::filetest {

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

void poke(const std::string& path, uint32_t offset, int width, uint32_t value) {
  std::vector<uint8_t> b = read_file(path);
  // Lowest byte first: 0x0102 with width 2 stores 02, then 01. An offset past the end throws from
  // at() before the file is rewritten.
  for (int i = 0; i < width; ++i)
    b.at(offset + static_cast<uint32_t>(i)) = static_cast<uint8_t>(value >> (8 * i));
  write_file(path, b);
}

void reseal_node(const std::string& path, uint32_t position, size_t node_size) {
  std::vector<uint8_t> b = read_file(path);
  seal_node(b.data() + position, node_size);
  write_file(path, b);
}

uint32_t peek(const std::string& path, uint32_t offset, int width) {
  const std::vector<uint8_t> b = read_file(path);
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint32_t{b.at(offset + static_cast<uint32_t>(i))} << (8 * i);
  return v;
}

void truncate_file(const std::string& path, uint32_t size) {
  if (::truncate(path.c_str(), size) != 0) throw std::runtime_error("truncate failed");
}

int open_fd_count() {
  int n = 0;
  // The iterator's own descriptor is counted as well, so compare two results rather than reading
  // one as an absolute number.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

int FaultEnv::open(const char* path, Access access) {
  return default_env()->open(path, access);
}
int FaultEnv::create_new(const char* path) {
  return default_env()->create_new(path);
}
ssize_t FaultEnv::pread(int fd, void* buf, size_t len, uint64_t offset) {
  return default_env()->pread(fd, buf, len, offset);
}
ssize_t FaultEnv::pwrite(int fd, const void* buf, size_t len, uint64_t offset) {
  ++writes;
  // With a limit of 2, calls 1 and 2 pass and the third, counted as 3, fails, as do later ones.
  if (writes_before_failure >= 0 && writes > writes_before_failure) {
    // A single byte cannot be halved into a partial write, so it takes the ENOSPC path.
    if (short_writes && len > 1) return default_env()->pwrite(fd, buf, len / 2, offset);
    errno = ENOSPC;
    return -1;
  }
  return default_env()->pwrite(fd, buf, len, offset);
}
int FaultEnv::close(int fd) {
  return default_env()->close(fd);
}
int FaultEnv::unlink(const char* path) {
  return default_env()->unlink(path);
}
bool FaultEnv::ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) {
  ++lock_calls;
  // Unlocking is never refused, and an unset refuse_lock is skipped because calling an empty
  // std::function throws.
  if (lock && refuse_lock && refuse_lock(offset)) {
    errno = EAGAIN;
    return false;
  }
  return default_env()->ofd_lock(fd, offset, len, lock);
}
int64_t FaultEnv::file_size(int fd) {
  return default_env()->file_size(fd);
}

}  // namespace store::filetest
