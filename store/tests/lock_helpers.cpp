/*
 * Asks the kernel whether a one-byte write lock would meet a conflict, without taking it; a failed
 * open or query also answers false.
 */
#include "store/tests/lock_helpers.h"

#include <fcntl.h>
#include <unistd.h>

namespace store::locktest {

bool byte_locked(const std::string& path, uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // The OFD lock commands require l_pid to be 0, hence the empty braces.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

}  // namespace store::locktest
