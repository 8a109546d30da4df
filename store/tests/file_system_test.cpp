// The lock bytes beyond the format's: the writer rule (copies on local file systems share the
// files for writing, a copy that sees them through a network file system writes only alone) and
// the key locks of checked changes. The files' bytes never change for them. The copies run on real
// files and real locks; a network view is the POSIX Env with only the file system's type answered
// otherwise (what statfs answers through NFS).

#include "store/file_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "question/file_set.h"
#include "question/location.h"
#include "store/store.h"
#include "store/tests/file_set_helpers.h"

namespace store {
namespace {

using filetest::read_file;
using filetest::TempDir;

constexpr int64_t kExt4 = 0xEF53;
constexpr int64_t kNfs = 0x6969;

// The POSIX Env seen through a file system of `type`, counting the hand-over's syncs and
// pauses (and making no pause).
class ViewEnv : public Env {
 public:
  explicit ViewEnv(int64_t type) : type_(type) {}
  int open(const char* p, Access a) override { return real_->open(p, a); }
  int create_new(const char* p) override { return real_->create_new(p); }
  ssize_t pread(int fd, void* b, size_t n, uint64_t o) override {
    return real_->pread(fd, b, n, o);
  }
  ssize_t pwrite(int fd, const void* b, size_t n, uint64_t o) override {
    return real_->pwrite(fd, b, n, o);
  }
  int close(int fd) override { return real_->close(fd); }
  int unlink(const char* p) override { return real_->unlink(p); }
  bool ofd_lock(int fd, uint64_t o, uint64_t n, bool lock) override {
    return real_->ofd_lock(fd, o, n, lock);
  }
  bool ofd_lock_shared(int fd, uint64_t o, uint64_t n) override {
    return real_->ofd_lock_shared(fd, o, n);
  }
  bool ofd_lock_holder(int fd, uint64_t o, uint64_t n, uint64_t* start) override {
    return real_->ofd_lock_holder(fd, o, n, start);
  }
  int64_t file_system_type(int) override { return type_; }
  int sync(int fd) override {
    ++syncs;
    return real_->sync(fd);
  }
  void drop_cached(int fd) override { real_->drop_cached(fd); }
  void network_settle_pause() override {
    ++pauses;
    if (during_pause) during_pause();
  }
  int64_t file_size(int fd) override { return real_->file_size(fd); }
  void retry_pause() override { ++retries; }
  int64_t link_count(int fd) override { return real_->link_count(fd); }

  int syncs = 0;
  int pauses = 0;
  int retries = 0;
  std::function<void()> during_pause;

 private:
  Env* real_ = default_env();
  int64_t type_;
};

// One copy of the program: its view of the file system, its store, its definition.
struct Copy {
  Copy(const std::string& base, int64_t type) : env(type), store(&env), files(base) {
    EXPECT_EQ(question::init_store(store), kOk);
  }
  ~Copy() {
    if (open) (void)store.isam_close_files(files.def());
  }
  Error open_shared() {
    question::set_open_mode(files.def(), question::OpenMode::kShared);
    const Error e = store.isam_open_files(files.def());
    open = e == kOk;
    return e;
  }
  ViewEnv env;
  Store store;
  question::QuestionFileDef files;
  bool open = false;
};

class WriterRule : public ::testing::Test {
 protected:
  void SetUp() override {
    Copy maker(base_, kExt4);
    question::set_open_mode(maker.files.def(), question::OpenMode::kShared);
    ASSERT_EQ(maker.store.isam_create_files(maker.files.def()), kOk);
    ASSERT_EQ(maker.store.isam_close_files(maker.files.def()), kOk);
  }
  TempDir dir_;
  std::string base_ = dir_.file("derira");
};

TEST_F(WriterRule, ANetworkCopyWritesOnlyAlone) {
  struct Case {
    const char* what;
    std::vector<int64_t> views;  // opened in this order, each kept open
    std::vector<Error> results;
  };
  const Case cases[] = {
      {"local copies share", {kExt4, kExt4, kExt4}, {kOk, kOk, kOk}},
      {"a network copy alone", {kNfs}, {kOk}},
      {"a second network copy", {kNfs, kNfs}, {kOk, kWriterElsewhere}},
      {"a network copy after a local one", {kExt4, kNfs}, {kOk, kWriterElsewhere}},
      {"a local copy after a network one", {kNfs, kExt4}, {kOk, kWriterElsewhere}},
      {"an unknown file system counts as network", {kExt4, 0x12345678}, {kOk, kWriterElsewhere}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Copy>> copies;
    for (size_t i = 0; i < c.views.size(); ++i) {
      copies.push_back(std::make_unique<Copy>(base_, c.views[i]));
      EXPECT_EQ(copies.back()->open_shared(), c.results[i]) << "copy " << i;
    }
    if (c.results.back() != kWriterElsewhere) continue;
    const WriterRefusal& r = copies.back()->store.writer_refusal();
    EXPECT_EQ(r.file_system, c.views.back());
    EXPECT_FALSE(r.locks_failed);
    EXPECT_TRUE(r.holder_known);
    EXPECT_EQ(r.holder_pid, ::getpid());
    EXPECT_TRUE(r.holder_this_host);
  }
}

TEST_F(WriterRule, TheRefusedCopyBrowsesAndTheFilesKeepTheirBytes) {
  Copy writer(base_, kNfs);
  ASSERT_EQ(writer.open_shared(), kOk);
  const std::vector<uint8_t> dat = read_file(base_ + ".dat");
  const std::vector<uint8_t> idx = read_file(base_ + ".idx");

  Copy other(base_, kNfs);
  question::OpenMode mode{};
  std::string why;
  ASSERT_EQ(question::open_file_set(
                other.store, other.files, &mode, [](const std::string&) { return 0; }, &why),
            kOk);
  other.open = true;
  EXPECT_EQ(mode, question::OpenMode::kReadOnly);
  EXPECT_NE(why.find("lie on a network file system (NFS), where copies on different machines "
                     "would damage them. Another copy has them open: process " +
                     std::to_string(::getpid()) + " on this machine."),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("belongs in a database server"), std::string::npos) << why;
  EXPECT_NE(question::read_only_text(base_).find("read-only for this copy"), std::string::npos);
  uint8_t fixed[question::kFixedPartSize] = {};
  EXPECT_EQ(other.store.isam_first_in_set(other.files.def().data_file_no + 1, "", fixed, 0),
            kNotFound);

  // The writer waited once for the caches, for both files, and syncs both as they close.
  EXPECT_EQ(writer.env.pauses, 1);
  ASSERT_EQ(writer.store.isam_close_files(writer.files.def()), kOk);
  writer.open = false;
  EXPECT_EQ(writer.env.syncs, 2);
  EXPECT_EQ(other.env.pauses, 0);
  EXPECT_EQ(read_file(base_ + ".dat"), dat);
  EXPECT_EQ(read_file(base_ + ".idx"), idx);
  // The writer gone, the next copy writes again.
  Copy next(base_, kNfs);
  EXPECT_EQ(next.open_shared(), kOk);
}

// A copy refused while the writer still waits for the caches learns who the writer is.
TEST_F(WriterRule, ACopyRefusedDuringTheWritersPauseIsToldWhoHasTheFiles) {
  Copy writer(base_, kNfs);
  WriterRefusal seen;
  writer.env.during_pause = [&] {
    Copy other(base_, kExt4);
    EXPECT_EQ(other.open_shared(), kWriterElsewhere);
    seen = other.store.writer_refusal();
  };
  ASSERT_EQ(writer.open_shared(), kOk);
  EXPECT_TRUE(seen.holder_known);
  EXPECT_EQ(seen.holder_pid, ::getpid());
}

// A key lock keeps another copy's lock of the same key waiting (and at last refused), not one
// of another key; released, it is the other copy's. No byte of the files changes.
TEST_F(WriterRule, AKeyLockExcludesOnlyTheSameKey) {
  Copy a(base_, kExt4), b(base_, kExt4);
  ASSERT_EQ(a.open_shared(), kOk);
  ASSERT_EQ(b.open_shared(), kOk);
  const std::vector<uint8_t> dat = read_file(base_ + ".dat");
  const int data_a = a.files.def().data_file_no, data_b = b.files.def().data_file_no;
  const uint8_t bio1[12] = {'B', 'I', 'O', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const uint8_t bio2[12] = {'B', 'I', 'O', 0, 0, 0, 0, 0, 0, 0, 0, 2};
  ASSERT_EQ(a.store.isam_lock_key(data_a, bio1, 12), kOk);
  EXPECT_EQ(b.store.isam_lock_key(data_b, bio1, 12), kHeaderLockRefused);
  EXPECT_GT(b.env.retries, 1000) << "a busy key lock is waited for";
  EXPECT_EQ(b.store.isam_lock_key(data_b, bio2, 12), kOk);
  ASSERT_EQ(a.store.isam_unlock_key(data_a, bio1, 12), kOk);
  EXPECT_EQ(b.store.isam_lock_key(data_b, bio1, 12), kOk);
  EXPECT_EQ(read_file(base_ + ".dat"), dat);
}

TEST(FileSystemKind, LocalOnlyWhereKnownCoherent) {
  const struct {
    int64_t type;
    FileSystemKind kind;
    const char* name;
  } cases[] = {
      {0xEF53, FileSystemKind::kLocal, "ext4"},
      {0x58465342, FileSystemKind::kLocal, "XFS"},
      {0x794C7630, FileSystemKind::kLocal, "overlayfs"},
      {0x01021994, FileSystemKind::kLocal, "tmpfs"},
      {0x6969, FileSystemKind::kNetwork, "NFS"},
      {0x65735546, FileSystemKind::kNetwork, "FUSE"},
      {0xFF534D42, FileSystemKind::kNetwork, "SMB/CIFS"},
      {0, FileSystemKind::kNetwork, "type 0x0"},
      {Env::kNoFileSystem, FileSystemKind::kLocal, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_system_kind(c.type), c.kind) << c.type;
    if (c.name != nullptr) {
      EXPECT_EQ(file_system_name(c.type), c.name);
    }
  }
}

}  // namespace
}  // namespace store
