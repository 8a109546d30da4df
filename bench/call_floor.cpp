#include "bench/call_floor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {
namespace {

// The protocol's lock byte of position p is p | 0x04000000; the header lock is that of byte 12.
constexpr uint64_t kLockBase = 0x04000000;
constexpr uint64_t kHeaderLock = 12;
constexpr off_t kStart = 65536;  // where the floor's data file starts to grow

enum class Op { kIdentity, kLock, kUnlock, kWrite };
enum class File { kData, kIndex };
// Where a call lands: fixed places, a leaf of a tree, or the block streams of the phases.
enum class At { kHeader, kHeaderRest, kIndexLeaf, kSpaceLeaf, kEnd, kOld, kFree };

struct Call {
  Op op;
  File file;
  At at;
  uint32_t bytes;  // written, or locked (block locks cover the block)
};

// The floor's data file grows in two regions: A, the blocks the adds append (135 bytes each), and
// B behind it, the blocks the longer rewrites move to (165 bytes each). A phase that releases or
// takes blocks takes those of a region front first, so the held locks shrink or grow at one end
// and stay one lock.
enum class Region { kNone, kA, kB };

struct Sequence {
  const char* phase;
  std::vector<Call> calls;
  Region end;  // where kEnd lands
  Region old;  // where kOld and kFree land
};

using enum Op;
using enum File;
using enum At;

const Call kIdentities[] = {{kIdentity, kData, kHeader, 0}, {kIdentity, kIndex, kHeader, 0}};

// The question's key: the leaf's lock, write and release, then the count's.
const Call kKeyAndCount[] = {{kLock, kIndex, kIndexLeaf, 1},     {kWrite, kIndex, kIndexLeaf, 512},
                             {kUnlock, kIndex, kIndexLeaf, 1},   {kLock, kIndex, kHeader, 1},
                             {kWrite, kIndex, kHeaderRest, 116}, {kUnlock, kIndex, kHeader, 1}};

// A block released: its free header, its space key with the count, its block lock let go.
std::vector<Call> released(uint32_t block) {
  return {{kWrite, kData, kOld, 10},        {kLock, kData, kSpaceLeaf, 1},
          {kWrite, kData, kSpaceLeaf, 256}, {kUnlock, kData, kSpaceLeaf, 1},
          {kLock, kData, kHeader, 1},       {kWrite, kData, kHeaderRest, 116},
          {kUnlock, kData, kHeader, 1},     {kUnlock, kData, kOld, block}};
}

// A block appended: the header lock, the new block's lock, the block, the header, the release.
std::vector<Call> appended(uint32_t block) {
  return {{kLock, kData, kHeader, 1},
          {kLock, kData, kEnd, block},
          {kWrite, kData, kEnd, block},
          {kWrite, kData, kHeader, 128},
          {kUnlock, kData, kHeader, 1}};
}

std::vector<Sequence> sequences() {
  auto join = [](std::initializer_list<std::vector<Call>> parts) {
    std::vector<Call> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::vector<Call> ids(std::begin(kIdentities), std::end(kIdentities));
  const std::vector<Call> key(std::begin(kKeyAndCount), std::end(kKeyAndCount));
  const std::vector<Call> leaf(key.begin(), key.begin() + 3);
  const std::vector<Call> count(key.begin() + 3, key.end());
  // Reuse: the free block's lock, its space key deleted with the count and the serial in one
  // header write, the record into the block.
  const std::vector<Call> taken = {
      {kLock, kData, kFree, 135},       {kLock, kData, kSpaceLeaf, 1},
      {kWrite, kData, kSpaceLeaf, 256}, {kUnlock, kData, kSpaceLeaf, 1},
      {kLock, kData, kHeader, 1},       {kWrite, kData, kHeader, 128},
      {kUnlock, kData, kHeader, 1},     {kWrite, kData, kFree, 135}};
  return {
      {"add", join({ids, appended(135), key}), Region::kA, Region::kNone},
      {"rewrite same length", join({ids, {{kWrite, kData, kOld, 135}}}), Region::kNone, Region::kA},
      {"rewrite longer", join({ids, appended(165), leaf, released(135)}), Region::kB, Region::kA},
      {"delete every other", join({ids, leaf, count, released(165)}), Region::kNone, Region::kB},
      {"add again (reuse)", join({ids, taken, key}), Region::kNone, Region::kA},
  };
}

class Floor {
 public:
  Floor(const std::string& dir) : data_name_(dir + "/floor.dat"), index_name_(dir + "/floor.idx") {
    data_ = ::open(data_name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    index_ = ::open(index_name_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::vector<char> zeros(kStart, 0);
    ok_ = data_ >= 0 && index_ >= 0 && ::pwrite(data_, zeros.data(), zeros.size(), 0) == kStart &&
          ::pwrite(index_, zeros.data(), zeros.size(), 0) == kStart;
  }
  ~Floor() {
    if (data_ >= 0) ::close(data_);
    if (index_ >= 0) ::close(index_);
    ::unlink(data_name_.c_str());
    ::unlink(index_name_.c_str());
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  bool ok() const { return ok_; }

  // Runs `changes` changes of one kind (the same number for every kind); false when a call
  // fails.
  bool run(const Sequence& s, long changes, double* seconds) {
    changes_ = changes;
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < changes; ++i)
      for (const Call& c : s.calls)
        if (!make(c, s, i)) return false;
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return true;
  }

 private:
  off_t block(Region r, long i) const {
    if (r == Region::kA) return kStart + 135 * i;
    return kStart + 135 * changes_ + 165 * i;
  }

  off_t place(At at, const Sequence& s, long i) const {
    switch (at) {
      case kHeader:
        return 0;
      case kHeaderRest:
        return 12;
      case kIndexLeaf:
        return 1024 + (i % 40) * 512;
      case kSpaceLeaf:
        return 4096 + (i % 8) * 266 + 10;
      case kEnd:
        return block(s.end, i);
      case kOld:
      case kFree:
        return block(s.old, i);
    }
    return 0;
  }

  bool make(const Call& c, const Sequence& s, long i) {
    const int fd = c.file == kData ? data_ : index_;
    const off_t at = place(c.at, s, i);
    switch (c.op) {
      case kIdentity: {
        struct statx sx {};
        const std::string& name = c.file == kData ? data_name_ : index_name_;
        return ::statx(AT_FDCWD, name.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO, &sx) == 0;
      }
      case kLock:
      case kUnlock: {
        struct flock fl {};
        fl.l_type = c.op == kLock ? F_WRLCK : F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = static_cast<off_t>((c.at == kHeader ? kHeaderLock : uint64_t(at)) | kLockBase);
        fl.l_len = c.bytes;
        return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
      }
      case kWrite:
        return ::pwrite(fd, buffer_, c.bytes, at) == static_cast<ssize_t>(c.bytes);
    }
    return false;
  }

  std::string data_name_, index_name_;
  int data_ = -1, index_ = -1;
  bool ok_ = false;
  long changes_ = 0;
  char buffer_[512] = {};
};

}  // namespace

std::vector<FloorRate> measure_call_floor(const std::string& dir, long changes) {
  std::vector<FloorRate> rates;
  Floor floor(dir);
  if (!floor.ok() || changes <= 0) return rates;
  for (const Sequence& s : sequences()) {
    double seconds = 0;
    if (!floor.run(s, changes, &seconds)) return {};
    rates.push_back({s.phase, static_cast<int>(s.calls.size()),
                     seconds > 0 ? static_cast<double>(changes) / seconds : 0});
  }
  return rates;
}

}  // namespace bench
