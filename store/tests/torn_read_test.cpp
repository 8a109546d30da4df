// Reads of a node that another process is writing at the same moment.
//
// Searches read nodes without locks while another copy of the program may be writing the same
// node. The first test measures whether a pread that overlaps a pwrite of the same 512 bytes
// can return a mix of the old and the new image, on the file systems at hand. The others show
// that a search never acts on such a mix: with images torn on purpose by the Env, and with a
// real writer process changing a leaf under a searching one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "store/env.h"
#include "store/errors.h"
#include "store/internal/index_host.h"
#include "store/internal/store_impl.h"
#include "store/node.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"
#include "store/tree.h"

namespace store {
namespace {

constexpr size_t kNode = 512;
constexpr uint64_t kNodeOffset = 1024;

// A fresh directory under `parent`, removed with everything in it.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& parent) {
    std::string tmpl = parent + "/torn_read.XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string fs_name(const std::string& path) {
  struct statfs s {};
  if (statfs(path.c_str(), &s) != 0) return "unknown";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53:
      return "ext4";
    case 0x01021994:
      return "tmpfs";
    case 0x794C7630:
      return "overlay";
    case 0x58465342:
      return "xfs";
    case 0x9123683E:
      return "btrfs";
    default:
      return "other";
  }
}

struct TearCounts {
  long reads = 0;
  long first = 0;
  long second = 0;
  long torn = 0;        // every byte from one of the two images, but not all from the same one
  long other = 0;       // a byte from neither image
  long one_cut = 0;     // torn images that are the front of one image and the back of the other
  size_t cut_bits = 0;  // every offset where a torn image changes from one image to the other, ORed
};

// One child pwrites two whole images in turn at one offset `writes` times; this process
// preads the same bytes for as long as the child runs and sorts every image it gets.
TearCounts race_pread_against_pwrite(const std::string& dir, long writes) {
  TearCounts c;
  const std::string path = dir + "/node";
  std::array<uint8_t, kNode> a{}, b{};
  for (size_t i = 0; i < kNode; ++i) {
    a[i] = static_cast<uint8_t>(i * 7 + 1);
    b[i] = static_cast<uint8_t>(~a[i]);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return c;
  if (::pwrite(fd, a.data(), kNode, kNodeOffset) != static_cast<ssize_t>(kNode)) {
    ::close(fd);
    return c;
  }
  const pid_t child = fork();
  if (child == 0) {
    const int wfd = ::open(path.c_str(), O_RDWR);
    for (long i = 0; i < writes; ++i) {
      const uint8_t* image = (i % 2 == 0) ? b.data() : a.data();
      if (::pwrite(wfd, image, kNode, kNodeOffset) != static_cast<ssize_t>(kNode)) _exit(1);
    }
    _exit(0);
  }
  std::array<uint8_t, kNode> got{};
  int status = 0;
  for (;;) {
    for (int i = 0; i < 256; ++i) {
      if (::pread(fd, got.data(), kNode, kNodeOffset) != static_cast<ssize_t>(kNode)) {
        ++c.other;
        continue;
      }
      ++c.reads;
      if (got == a) {
        ++c.first;
      } else if (got == b) {
        ++c.second;
      } else {
        bool mixed = true;
        for (size_t k = 0; k < kNode && mixed; ++k) mixed = got[k] == a[k] || got[k] == b[k];
        ++(mixed ? c.torn : c.other);
        int cuts = 0;
        for (size_t k = 1; k < kNode; ++k) {
          if ((got[k] == a[k]) == (got[k - 1] == a[k - 1])) continue;
          ++cuts;
          c.cut_bits |= k;
        }
        if (mixed && cuts == 1) ++c.one_cut;
      }
    }
    if (waitpid(child, &status, WNOHANG) == child) break;
  }
  ::close(fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.other = -1;
  return c;
}

// Whether torn images occur is a property of the machine, not of this code: the test records
// what it saw and only insists that every image read is made of the two written ones.
TEST(TornReadMeasure, PreadOverlappingPwriteOfTheSameNode) {
  std::vector<std::string> parents = {"/tmp"};
  if (std::filesystem::is_directory("/dev/shm")) parents.push_back("/dev/shm");
  for (const std::string& parent : parents) {
    ScratchDir dir(parent);
    if (dir.path().empty()) continue;
    const TearCounts c = race_pread_against_pwrite(dir.path(), 400000);
    const std::string fs = fs_name(dir.path());
    std::printf(
        "[torn reads] %s (%s): %ld reads while 400000 writes ran: %ld old, %ld new, %ld torn (%ld "
        "cut once), %ld other; cuts aligned to %zu bytes\n",
        parent.c_str(), fs.c_str(), c.reads, c.first, c.second, c.torn, c.one_cut, c.other,
        c.cut_bits == 0 ? kNode : (c.cut_bits & (~c.cut_bits + 1)));
    ::testing::Test::RecordProperty("torn_" + fs,
                                    std::to_string(c.torn) + " of " + std::to_string(c.reads));
    EXPECT_EQ(c.other, 0) << parent;
    EXPECT_GT(c.reads, 0) << parent;
  }
}

// The POSIX Env with a hook that may change what a read returned.
class TearingEnv : public Env {
 public:
  int open(const char* path, Access access) override { return base_->open(path, access); }
  int create_new(const char* path) override { return base_->create_new(path); }
  ssize_t pread(int fd, void* buf, size_t len, uint64_t offset) override {
    const ssize_t n = base_->pread(fd, buf, len, offset);
    if (after_read && n == static_cast<ssize_t>(len))
      after_read(fd, static_cast<uint8_t*>(buf), len, offset);
    return n;
  }
  ssize_t pwrite(int fd, const void* buf, size_t len, uint64_t offset) override {
    return base_->pwrite(fd, buf, len, offset);
  }
  int close(int fd) override { return base_->close(fd); }
  int unlink(const char* path) override { return base_->unlink(path); }
  bool ofd_lock(int fd, uint64_t offset, uint64_t len, bool lock) override {
    return base_->ofd_lock(fd, offset, len, lock);
  }
  int64_t file_size(int fd) override { return base_->file_size(fd); }
  void retry_pause() override { base_->retry_pause(); }

  std::function<void(int fd, uint8_t* buf, size_t len, uint64_t offset)> after_read;

 private:
  Env* base_ = default_env();
};

// One copy with the question file set open shared (data file 0, index 1).
class OpenSet {
 public:
  OpenSet(const filetest::TempDir& dir, Env* env, bool create)
      : store_(env), def_(dir.file("derira")) {
    EXPECT_EQ(store_.isam_init(6, 4, 4), 0);
    if (create) {
      EXPECT_EQ(store_.isam_create_files(def_.def()), 0);
      EXPECT_EQ(store_.isam_close_files(def_.def()), 0);
    }
    EXPECT_EQ(store_.isam_open_files(def_.def()), 0);
  }
  ~OpenSet() { EXPECT_EQ(store_.isam_shutdown(), kOk); }

  StoreImpl& store() { return store_; }
  int16_t add(int32_t number) {
    const auto r = rectest::packed("TEST101", number, "question " + std::to_string(number));
    return store_.isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size()));
  }
  // The class's numbers, first to last; the first error other than 101 ends the walk.
  std::vector<int32_t> walk(int16_t* error) {
    std::vector<int32_t> numbers;
    const auto target = rectest::class_target("TEST101");
    uint8_t fixed[12];
    int16_t e = store_.isam_first_in_set(1, target.data(), fixed, 8);
    while (e == 0) {
      numbers.push_back(rectest::number_of(fixed));
      e = store_.isam_next_in_set(1, fixed);
    }
    *error = e == kNotFound ? 0 : e;
    return numbers;
  }
  int16_t remove(int32_t number) {
    const auto target = rectest::class_target("TEST101");
    uint8_t fixed[12];
    int16_t e = store_.isam_first_in_set(1, target.data(), fixed, 8);
    while (e == 0 && rectest::number_of(fixed) != number) e = store_.isam_next_in_set(1, fixed);
    if (e != 0) return e;
    return store_.isam_delete_vrecord(0);
  }

 private:
  StoreImpl store_;
  question::QuestionFileDef def_;
};

std::vector<int32_t> one_to(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

// The index has one leaf, the root at 1024, with questions 1 to 20. A search's read of it is
// torn as a read overlapping this copy's own last write would be: the front of one version,
// the back of the other, `times` reads in a row before the file's own bytes come through.
TEST(TornReadSearch, AWalkNeverActsOnATornLeaf) {
  struct Case {
    const char* name;
    size_t cut;         // node offset where the second version starts
    bool new_in_front;  // the front is the leaf after question 10 was added
    int times;          // torn reads in a row before each search
  };
  const Case cases[] = {
      {"counts cut in two", 10, true, 1},
      {"new counts, old tail: a key missing", 18 + 16 * 12, true, 1},
      {"new counts, old tail, read twice alike", 18 + 16 * 12, true, 2},
      {"old counts, new tail: the last key missing", 18 + 16 * 5, false, 1},
      {"cut inside an entry", 18 + 16 * 14 + 7, true, 1},
      {"high key cut", 18 + 468 + 5, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    filetest::TempDir dir;
    TearingEnv env;
    OpenSet set(dir, &env, true);
    for (int32_t n = 1; n <= 20; ++n) {
      if (n == 10) continue;
      ASSERT_EQ(set.add(n), 0);
    }
    const std::vector<uint8_t> before = filetest::read_file(dir.file("derira.idx"));
    ASSERT_EQ(set.add(10), 0);
    const std::vector<uint8_t> after = filetest::read_file(dir.file("derira.idx"));
    ASSERT_GE(before.size(), kNodeOffset + kNode);
    ASSERT_NE(std::memcmp(before.data() + kNodeOffset, after.data() + kNodeOffset, kNode), 0);

    const int index_fd = set.store().slot(1).fd.get();
    int torn_left = 0;
    long torn_given = 0;
    env.after_read = [&](int fd, uint8_t* buf, size_t len, uint64_t offset) {
      if (fd != index_fd || offset != kNodeOffset || len != kNode || torn_left == 0) return;
      --torn_left;
      ++torn_given;
      const uint8_t* front = (c.new_in_front ? after : before).data() + kNodeOffset;
      const uint8_t* back = (c.new_in_front ? before : after).data() + kNodeOffset;
      std::memcpy(buf, front, c.cut);
      std::memcpy(buf + c.cut, back + c.cut, kNode - c.cut);
    };
    const auto target = rectest::class_target("TEST101");
    uint8_t fixed[12];
    std::vector<int32_t> seen;
    torn_left = c.times;
    int16_t e = set.store().isam_first_in_set(1, target.data(), fixed, 8);
    while (e == 0) {
      seen.push_back(rectest::number_of(fixed));
      torn_left = c.times;
      e = set.store().isam_next_in_set(1, fixed);
    }
    // Where both versions agree behind the cut, the mix is the whole old image: what a read
    // just before the write returns. Its seal holds, and the walk sees the class as it was
    // before question 10 came. Every other mix is no version at all and is never used.
    const bool mix_is_old =
        !c.new_in_front && std::memcmp(before.data() + kNodeOffset + c.cut,
                                       after.data() + kNodeOffset + c.cut, kNode - c.cut) == 0;
    std::vector<int32_t> without_10 = one_to(20);
    without_10.erase(without_10.begin() + 9);
    EXPECT_EQ(e, kNotFound);
    EXPECT_EQ(seen, mix_is_old ? without_10 : one_to(20));
    EXPECT_GT(torn_given, static_cast<long>(seen.size()));  // every search had a torn read
    // A scan of the set reads the leaf as a search does.
    std::vector<int32_t> scanned;
    torn_given = 0;
    torn_left = c.times;
    EXPECT_EQ(set.store().isam_scan_set(1, target.data(), 8,
                                        [&](const uint8_t*, const uint8_t* f) {
                                          scanned.push_back(rectest::number_of(f));
                                          return true;
                                        }),
              kOk);
    EXPECT_EQ(scanned, seen);
    EXPECT_EQ(torn_given, c.times);
  }
}

// A node that reads differently every time is reported, not used. No read of it is the
// image written, so its seal never matches either.
TEST(TornReadSearch, ANodeThatNeverSettlesIsReportedAsBusy) {
  filetest::TempDir dir;
  TearingEnv env;
  OpenSet set(dir, &env, true);
  for (int32_t n = 1; n <= 5; ++n) ASSERT_EQ(set.add(n), 0);
  const int index_fd = set.store().slot(1).fd.get();
  long reads = 0;
  env.after_read = [&](int fd, uint8_t* buf, size_t len, uint64_t offset) {
    if (fd == index_fd && offset == kNodeOffset && len == kNode)
      buf[20] ^= ++reads % 2 == 0 ? 0x01 : 0x02;
  };
  int16_t error = 0;
  EXPECT_TRUE(set.walk(&error).empty());
  EXPECT_EQ(error, kNodeUnsettled);
  env.after_read = nullptr;
  EXPECT_EQ(set.walk(&error), one_to(5));
  EXPECT_EQ(error, 0);
}

// A writer the scheduler stops in the middle of its copy leaves one torn image, the same at
// every read, for as long as it waits: here 5 ms, about one time slice on a busy machine. The
// reads must wait that out rather than call the leaf damaged after a few microseconds.
TEST(TornReadSearch, AWriterStoppedInMidCopyIsWaitedFor) {
  filetest::TempDir dir;
  TearingEnv env;
  OpenSet set(dir, &env, true);
  for (int32_t n = 1; n <= 5; ++n) ASSERT_EQ(set.add(n), 0);
  const int index_fd = set.store().slot(1).fd.get();
  std::chrono::steady_clock::time_point first{};
  long torn = 0;
  env.after_read = [&](int fd, uint8_t* buf, size_t len, uint64_t offset) {
    if (fd != index_fd || offset != kNodeOffset || len != kNode) return;
    const auto now = std::chrono::steady_clock::now();
    if (torn == 0) first = now;
    if (now - first < std::chrono::milliseconds(5)) {
      ++torn;
      std::memset(buf + 18 + 16 * 3, 0, kNode - (18 + 16 * 3));  // the back of the old image
    }
  };
  int16_t error = 0;
  EXPECT_EQ(set.walk(&error), one_to(5));
  EXPECT_EQ(error, 0);
  EXPECT_GT(torn, 2);
}

// The leaf at 1024 is the whole index. A search reads a sealed leaf once; a torn read of it
// fails its seal and is settled by the two-reads rule; a leaf whose seal bytes are zero, as a
// copy that leaves them zero writes it, is read twice and found all the same.
TEST(TornReadSearch, ASealedNodeIsReadOnceAndATornOrUnsealedOneByTwoReadsThatAgree) {
  filetest::TempDir dir;
  TearingEnv env;
  OpenSet set(dir, &env, true);
  for (int32_t n = 1; n <= 20; ++n) ASSERT_EQ(set.add(n), 0);
  const std::vector<uint8_t> file = filetest::read_file(dir.file("derira.idx"));
  ASSERT_GE(file.size(), kNodeOffset + kNode);
  std::vector<uint8_t> leaf(file.begin() + kNodeOffset, file.begin() + kNodeOffset + kNode);
  ASSERT_TRUE(node_seal_matches(leaf.data(), kNode));

  const int index_fd = set.store().slot(1).fd.get();
  long reads = 0;
  int torn_left = 0;
  env.after_read = [&](int fd, uint8_t* buf, size_t len, uint64_t offset) {
    if (fd != index_fd || offset != kNodeOffset || len != kNode) return;
    ++reads;
    if (torn_left > 0) {
      --torn_left;
      std::memset(buf + 18 + 16 * 10, 0, kNode - (18 + 16 * 10));  // the back of another image
    }
  };
  // One search of the index tree alone, for the first key of the class.
  const auto target = rectest::class_target("TEST101");
  std::vector<uint8_t> key(set.store().header(1).key_length, 0);
  std::memcpy(key.data(), target.data(), std::min(key.size(), target.size()));
  IndexHost host(set.store(), 1);
  struct Case {
    const char* name;
    int torn;
    bool unsealed;
    long reads;
  };
  const Case cases[] = {
      {"sealed", 0, false, 1},
      {"one torn read, then sealed", 1, false, 3},
      {"unsealed", 0, true, 2},
      {"unsealed, one torn read", 1, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.unsealed) {
      const uint8_t zeros[4] = {0, 0, 0, 0};
      const int raw = ::open(dir.file("derira.idx").c_str(), O_WRONLY);
      ASSERT_GE(raw, 0);
      ASSERT_EQ(::pwrite(raw, zeros, 4, kNodeOffset + 12), 4);
      ::close(raw);
    }
    reads = 0;
    torn_left = c.torn;
    uint32_t record = 0;
    ASSERT_EQ(index_search(host, SearchKind::kGreaterOrEqual, key.data(), nullptr, &record), 0);
    EXPECT_NE(record, 0u);
    EXPECT_EQ(reads, c.reads);
  }
  env.after_read = nullptr;
  int16_t error = 0;
  EXPECT_EQ(set.walk(&error), one_to(20));
  EXPECT_EQ(error, 0);
}

// Two processes: a writer adds and deletes question 10 over and over, so the leaf holding 1
// to 20 is rewritten all the time, while this process walks the class. Every walk must give 1
// to 20 in order, with or without 10, and no error but the record check's when 10 went away
// between its search and the read of its record.
TEST(TornReadSearch, WalksStayWholeWhileAnotherProcessRewritesTheLeaf) {
  filetest::TempDir dir;
  {
    OpenSet set(dir, default_env(), true);
    for (int32_t n = 1; n <= 20; ++n) ASSERT_EQ(set.add(n), 0);
  }
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    ::close(go[1]);
    OpenSet set(dir, default_env(), false);
    char start = 0;
    if (::read(go[0], &start, 1) != 1) _exit(2);
    for (;;) {
      if (set.remove(10) != 0 || set.add(10) != 0) _exit(1);
    }
  }
  ::close(go[0]);
  OpenSet set(dir, default_env(), false);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  std::vector<int32_t> without_10 = one_to(20);
  without_10.erase(without_10.begin() + 9);
  long bad = 0;
  long errors = 0;
  int16_t last_error = 0;
  for (int walk = 0; walk < 4000; ++walk) {
    int16_t error = 0;
    const std::vector<int32_t> seen = set.walk(&error);
    if (error == kRecordMismatch && seen == one_to(9)) {
      // The search found question 10 and the writer deleted it before its record was read:
      // the record check reports that, as it should.
      continue;
    }
    if (error != 0) {
      ++errors;
      last_error = error;
    } else if (seen != one_to(20) && seen != without_10) {
      ++bad;
    }
  }
  int status = 0;
  const bool writer_alive = waitpid(writer, &status, WNOHANG) == 0;
  kill(writer, SIGKILL);
  waitpid(writer, &status, 0);
  ::close(go[1]);
  EXPECT_TRUE(writer_alive) << "the writer stopped early";
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(errors, 0) << "last error " << last_error;
}

}  // namespace
}  // namespace store
