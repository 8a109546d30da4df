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
// Where a call lands: fixed places, a leaf of a tree, the block streams of the phases, the block
// right behind an old one, and the tail split off a reused block.
enum class At { kHeader, kHeaderRest, kIndexLeaf, kSpaceLeaf, kEnd, kOld, kFree, kBehind, kTail };

struct Call {
  Op op;
  File file;
  At at;
  uint32_t bytes;  // written (a lock is one byte)
};

// The floor's data file grows in two regions: A, the blocks the adds append (135 bytes each), and
// B behind it, the blocks the longer rewrites move to (165 bytes each).
enum class Region { kNone, kA, kB };

// A change's calls; where the format asks for more on some of the changes (a merge with the
// free block behind, a tail split off), every `every`-th change makes `other` instead.
struct Sequence {
  const char* phase;
  std::vector<Call> calls;
  Region end;  // where kEnd lands
  Region old;  // where kOld, kFree, kBehind and kTail land
  std::vector<Call> other = {};
  long every = 0;
  const std::vector<Call>& of(long i) const {
    return every > 0 && i % every == every - 1 ? other : calls;
  }
  double mean_calls() const {
    if (every <= 0) return static_cast<double>(calls.size());
    return (static_cast<double>(calls.size()) * static_cast<double>(every - 1) +
            static_cast<double>(other.size())) /
           static_cast<double>(every);
  }
};

using enum Op;
using enum File;
using enum At;

// The link count of both open files: still named, not deleted or replaced.
const Call kIdentities[] = {{kIdentity, kData, kHeader, 0}, {kIdentity, kIndex, kHeader, 0}};

// The question's key: the leaf's lock, write and release, then the count's.
const Call kKeyAndCount[] = {{kLock, kIndex, kIndexLeaf, 1},     {kWrite, kIndex, kIndexLeaf, 512},
                             {kUnlock, kIndex, kIndexLeaf, 1},   {kLock, kIndex, kHeader, 1},
                             {kWrite, kIndex, kHeaderRest, 116}, {kUnlock, kIndex, kHeader, 1}};

// A key of the free-space index added or deleted: its leaf, then the count.
const Call kSpaceKey[] = {{kLock, kData, kSpaceLeaf, 1},     {kWrite, kData, kSpaceLeaf, 256},
                          {kUnlock, kData, kSpaceLeaf, 1},   {kLock, kData, kHeader, 1},
                          {kWrite, kData, kHeaderRest, 116}, {kUnlock, kData, kHeader, 1}};

std::vector<Call> join(std::initializer_list<std::vector<Call>> parts) {
  std::vector<Call> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<Call> kIds(std::begin(kIdentities), std::end(kIdentities));
const std::vector<Call> kKey(std::begin(kKeyAndCount), std::end(kKeyAndCount));
const std::vector<Call> kSpace(std::begin(kSpaceKey), std::end(kSpaceKey));

// A block released: its free header, its space key with the count.
std::vector<Call> released() {
  return join({{{kWrite, kData, kOld, 10}}, kSpace});
}

// A block released merged with the free block behind it: that block's lock, its space key
// deleted, its lock let go, then the free header of the two as one and its space key. The two
// keys' count changes cancel: the count is not written.
std::vector<Call> released_merged() {
  const std::vector<Call> leaf(kSpace.begin(), kSpace.begin() + 3);
  return join({{{kLock, kData, kBehind, 1}},
               leaf,
               {{kUnlock, kData, kBehind, 1}, {kWrite, kData, kOld, 10}},
               leaf});
}

// A block appended: the header lock, the new block's lock, the block, the header, the release.
// The block's own lock is let go when the change ends.
std::vector<Call> appended(uint32_t block) {
  return {{kLock, kData, kHeader, 1},
          {kLock, kData, kEnd, 1},
          {kWrite, kData, kEnd, block},
          {kWrite, kData, kHeader, 128},
          {kUnlock, kData, kHeader, 1}};
}

std::vector<Sequence> sequences() {
  const std::vector<Call> leaf(kKey.begin(), kKey.begin() + 3);
  const std::vector<Call> count(kKey.begin() + 3, kKey.end());
  const std::vector<Call> let_go_end = {{kUnlock, kData, kEnd, 1}};
  const std::vector<Call> let_go_free = {{kUnlock, kData, kFree, 1}};
  // Reuse: the free block's lock, its space key deleted with the count and the serial in one
  // header write, the record into the block.
  const std::vector<Call> taken = {
      {kLock, kData, kFree, 1},         {kLock, kData, kSpaceLeaf, 1},
      {kWrite, kData, kSpaceLeaf, 256}, {kUnlock, kData, kSpaceLeaf, 1},
      {kLock, kData, kHeader, 1},       {kWrite, kData, kHeader, 128},
      {kUnlock, kData, kHeader, 1},     {kWrite, kData, kFree, 135}};
  // A tail split off the reused block: its free header, the shortened header, its space key. Its
  // count change cancels the take's, which then steps the serial alone: the count is not written.
  const std::vector<Call> leaf_of_space(kSpace.begin(), kSpace.begin() + 3);
  const std::vector<Call> split =
      join({{{kWrite, kData, kTail, 10}, {kWrite, kData, kFree, 10}}, leaf_of_space});
  return {
      {"add", join({kIds, appended(135), kKey, let_go_end}), Region::kA, Region::kNone},
      {"rewrite same length", join({kIds, {{kWrite, kData, kOld, 135}}}), Region::kNone,
       Region::kA},
      {"rewrite longer", join({kIds, appended(165), leaf, released(), let_go_end}), Region::kB,
       Region::kA},
      // Every other delete merges with the free block behind it.
      {"delete every other", join({kIds, leaf, count, released()}), Region::kNone, Region::kB,
       join({kIds, leaf, count, released_merged()}), 2},
      // Every fourth reuse splits a tail off the block it takes.
      {"add again (reuse)", join({kIds, taken, kKey, let_go_free}), Region::kNone, Region::kA,
       join({kIds, taken, split, kKey, let_go_free}), 4},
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
      for (const Call& c : s.of(i))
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
      case kBehind:
        return block(s.old, i) + 135;
      case kTail:
        return block(s.old, i) + 70;
    }
    return 0;
  }

  bool make(const Call& c, const Sequence& s, long i) {
    const int fd = c.file == kData ? data_ : index_;
    const off_t at = place(c.at, s, i);
    switch (c.op) {
      case kIdentity: {
        struct statx sx {};
        return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_NLINK, &sx) == 0;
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
    rates.push_back(
        {s.phase, s.mean_calls(), seconds > 0 ? static_cast<double>(changes) / seconds : 0});
  }
  return rates;
}

}  // namespace bench
