// The record operations on real files: their error numbers, and the undo of a late failure
// (a write made to fail through the Env seam), after which the file set reads as before.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/block_format.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::peek;
using filetest::read_file;
using filetest::TempDir;
using rectest::blocks_with;
using rectest::Copy;
using rectest::packed;
using rectest::walk_blocks;

std::vector<int32_t> upto(int32_t last) {
  std::vector<int32_t> v;
  for (int32_t n = 1; n <= last; ++n) v.push_back(n);
  return v;
}

class RecordsTest : public ::testing::Test {
 protected:
  StoreImpl& s() { return c_.store(); }
  uint32_t idx_count() { return peek(c_.index_path(), 24, 4); }
  uint32_t free_count() { return peek(c_.data_path(), 24, 4); }
  // Fails the next write of `len` bytes to `fd` (at `offset` when given), once.
  void fail_once(int fd, size_t len, int64_t offset = -1) {
    c_.env().fail_write = [this, fd, len, offset](int f, uint64_t at, size_t n) {
      if (f != fd || n != len || (offset >= 0 && at != static_cast<uint64_t>(offset))) return false;
      c_.env().fail_write = nullptr;
      return true;
    };
  }
  std::vector<uint8_t> reread() {
    std::vector<uint8_t> b(2036);
    EXPECT_EQ(s().isam_reread_vrecord(0, b.data(), 2036), 0);
    b.resize(peek(c_.data_path(), s().slot(0).current_position + 6, 4));
    return b;
  }
  void TearDown() override {
    walk_blocks(c_.data_path());
    rectest::expect_trees_sound(s());
  }

  TempDir dir_;
  Copy c_{dir_, true};
};

TEST_F(RecordsTest, AddErrors) {
  ASSERT_EQ(c_.add("TEST101", 1, "q"), 0);
  const std::vector<uint8_t> idx_before = read_file(c_.index_path());
  // A second question with the same class and number: 2, and its space is given back.
  EXPECT_EQ(c_.add("TEST101", 1, "other"), kDuplicateKey);
  EXPECT_EQ(read_file(c_.index_path()), idx_before);
  EXPECT_EQ(free_count(), 1u);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{1}));
  const std::vector<uint8_t> r = packed("TEST101", 2);
  EXPECT_EQ(s().isam_add_vrecord(0, r.data(), -1), kRecordTooShort);
  EXPECT_EQ(s().isam_add_vrecord(0, nullptr, 25), kNoBuffer);
  EXPECT_EQ(s().isam_add_vrecord(1, r.data(), 25), kNotVariableLength);
  EXPECT_EQ(s().isam_add_vrecord(3, r.data(), 25), kNotOpen);
  // The longest question this program writes reads back with its 2036-byte buffer.
  const std::string text(998, 'x');
  ASSERT_EQ(c_.add("TEST101", 3, text, text), 0);
  EXPECT_EQ(reread().size(), 2021u);
}

// The record's write fails: nothing reaches the index, and the block taken for it is released.
// An appended block is written whole, record included, before the header that makes it part
// of the file: when that write fails, both files are as they were and the next add takes the
// same place.
TEST_F(RecordsTest, AddWhoseRecordWriteFailsLeavesBothFilesAsTheyWere) {
  ASSERT_EQ(c_.add("TEST101", 1), 0);
  const std::vector<uint8_t> idx_before = read_file(c_.index_path());
  const std::vector<uint8_t> dat_before = read_file(c_.data_path());
  const uint32_t end = peek(c_.data_path(), 8, 4);
  const std::vector<uint8_t> r = packed("TEST101", 2, "lost");
  fail_once(c_.data_fd(), r.size() + 10);
  EXPECT_EQ(s().isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size())), kShortWrite);
  EXPECT_EQ(read_file(c_.index_path()), idx_before);
  EXPECT_EQ(read_file(c_.data_path()), dat_before);
  EXPECT_EQ(free_count(), 0u);
  EXPECT_EQ(s().slot(0).current_position, 2335u);  // question 1 stays current
  ASSERT_EQ(s().isam_add_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  EXPECT_EQ(s().slot(0).current_position, end + 1);
  EXPECT_TRUE(s().lock_table().empty());  // no lock left behind by either add
}

// The free-space count changes of one operation that cancel are not written: a release merging
// the free block behind (one key out, one in), a reused block split (its key out, the tail's
// in), a rewrite grown over the free block behind and split (that block's key out, the tail's
// in). When the tail never goes in, the count change held back for it is written as the
// operation ends. The count is right after each, and the data file's header is written only as
// often as asked.
TEST_F(RecordsTest, CountChangesThatCancelAreNotWritten) {
  enum Kind { kMergingDelete, kSplittingReuse, kGrowingRewrite };
  struct Case {
    const char* what;
    Kind kind;
    bool fail_tail;  // the split-off tail's header write fails
    int header_writes;
    uint32_t free_after;
  };
  const Case cases[] = {
      {"a delete merging the free block behind", kMergingDelete, false, 0, 1},
      {"an add splitting the block it reuses", kSplittingReuse, false, 1, 1},
      {"an add whose tail cannot be written", kSplittingReuse, true, 2, 0},
      {"a rewrite grown over the block behind, split", kGrowingRewrite, false, 0, 1},
      {"a grown rewrite whose tail cannot be written", kGrowingRewrite, true, 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    Copy c(dir, true);
    // The first question's block, then the one behind it, which is deleted: a free block.
    ASSERT_EQ(c.add("TEST101", 1, std::string(k.kind == kSplittingReuse ? 400 : 10, 'a')), 0);
    ASSERT_EQ(c.add("TEST101", 2, std::string(k.kind == kGrowingRewrite ? 400 : 3, 'b')), 0);
    ASSERT_EQ(c.add("TEST101", 3, "three"), 0);
    const uint32_t first = blocks_with(walk_blocks(c.data_path()), blk::kActive)[0].position;
    ASSERT_EQ(c.select("TEST101", k.kind == kSplittingReuse ? 1 : 2), 0);
    ASSERT_EQ(c.store().isam_delete_vrecord(0), 0);
    ASSERT_EQ(peek(c.data_path(), 24, 4), 1u);
    const std::vector<uint8_t> r = k.kind == kGrowingRewrite
                                       ? packed("TEST101", 1, std::string(60, 'g'))
                                       : packed("TEST101", 4);
    const uint64_t tail = first + r.size() + blk::kHeaderSize;
    int header_writes = 0;
    c.env().fail_write = [&](int fd, uint64_t at, size_t n) {
      if (fd != c.data_fd()) return false;
      if (at < 256) ++header_writes;
      return k.fail_tail && at == tail && n == blk::kHeaderSize;
    };
    const auto length = static_cast<int32_t>(r.size());
    if (k.kind == kMergingDelete) {
      ASSERT_EQ(c.select("TEST101", 1), 0);
      ASSERT_EQ(c.store().isam_delete_vrecord(0), 0);
    } else if (k.kind == kSplittingReuse) {
      ASSERT_EQ(c.store().isam_add_vrecord(0, r.data(), length), 0);
      EXPECT_EQ(c.store().slot(0).current_position, first);
    } else {
      ASSERT_EQ(c.select("TEST101", 1), 0);
      ASSERT_EQ(c.store().isam_rewrite_vrecord(0, r.data(), length), 0);
      EXPECT_EQ(c.store().slot(0).current_position, first);  // grown in place
    }
    c.env().fail_write = nullptr;
    EXPECT_EQ(header_writes, k.header_writes);
    EXPECT_EQ(peek(c.data_path(), 24, 4), k.free_after);
    EXPECT_EQ(blocks_with(walk_blocks(c.data_path()), blk::kFree).size(), k.free_after);
    rectest::expect_trees_sound(c.store());
  }
}

// The key's leaf write fails: the key is not added and the space is released.
TEST_F(RecordsTest, AddWhoseKeyWriteFailsReleasesItsSpace) {
  ASSERT_EQ(c_.add("TEST101", 1), 0);
  const std::vector<uint8_t> idx_before = read_file(c_.index_path());
  fail_once(c_.index_fd(), 512, 1024);
  EXPECT_EQ(c_.add("TEST101", 2), kShortWrite);
  EXPECT_EQ(read_file(c_.index_path()), idx_before);
  EXPECT_EQ(free_count(), 1u);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{1}));
}

// The 30th key splits the leaf; the write of the new root then fails. The split stays in the
// file (searches reach the moved keys by moving right), but the key that the add left there
// is deleted again with entry_count as before, and its record's space is released.
TEST_F(RecordsTest, AddFailingAfterItsSplitTakesTheKeyOutAgain) {
  for (int32_t n = 1; n <= 29; ++n) ASSERT_EQ(c_.add("TEST101", n), 0);
  fail_once(c_.index_fd(), 512, 2048);
  EXPECT_EQ(c_.add("TEST101", 30), kShortWrite);
  EXPECT_EQ(idx_count(), 29u);
  EXPECT_EQ(peek(c_.index_path(), 28, 4), 1024u);  // no new root
  EXPECT_EQ(peek(c_.index_path(), 1536 + 8, 2), 14u);
  EXPECT_EQ(c_.numbers("TEST101"), upto(29));
  EXPECT_EQ(free_count(), 1u);
  rectest::expect_trees_sound(s());
  // The same add succeeds afterwards, over the unfinished split.
  ASSERT_EQ(c_.add("TEST101", 30), 0);
  for (int32_t n = 31; n <= 60; ++n) ASSERT_EQ(c_.add("TEST101", n), 0);
  EXPECT_EQ(idx_count(), 60u);
  EXPECT_EQ(c_.numbers("TEST101"), upto(60));
}

// Reusing a free block lowers the free-space count and raises serial_counter in one header
// write; when the counter would wrap, the reuse fails as an append does, and the free block
// stays recorded.
TEST_F(RecordsTest, ReuseStepsCountAndSerialInOneHeaderWrite) {
  for (int32_t n : {1, 2, 3}) ASSERT_EQ(c_.add("TEST101", n), 0);
  ASSERT_EQ(c_.select("TEST101", 2), 0);
  ASSERT_EQ(s().isam_delete_vrecord(0), 0);
  ASSERT_EQ(free_count(), 1u);
  const uint32_t serial = peek(c_.data_path(), 20, 4);
  int header_writes = 0;
  c_.env().fail_write = [&](int fd, uint64_t at, size_t) {
    if (fd == c_.data_fd() && at < 256) ++header_writes;
    return false;
  };
  ASSERT_EQ(c_.add("TEST101", 4), 0);
  c_.env().fail_write = nullptr;
  EXPECT_EQ(header_writes, 1);
  EXPECT_EQ(free_count(), 0u);
  EXPECT_EQ(peek(c_.data_path(), 20, 4), serial + 1);

  ASSERT_EQ(c_.select("TEST101", 4), 0);
  ASSERT_EQ(s().isam_delete_vrecord(0), 0);
  ASSERT_EQ(s().read_header(0), kOk);
  s().header(0).serial_counter = 0xFFFFFFFF;
  ASSERT_EQ(s().write_header_rest(0), kOk);
  EXPECT_EQ(c_.add("TEST101", 5), kSerialWrapped);
  EXPECT_EQ(free_count(), 1u);
  EXPECT_EQ(peek(c_.data_path(), 20, 4), 0xFFFFFFFFu);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{1, 3}));
}

TEST_F(RecordsTest, RewriteReplacesTheRecordAndFollowsItsKey) {
  for (int32_t n : {1, 2}) ASSERT_EQ(c_.add("TEST101", n, "old"), 0);
  ASSERT_EQ(c_.select("TEST101", 1), 0);
  // A rewrite to an existing key: 2, nothing changes.
  std::vector<uint8_t> r = packed("TEST101", 2, "clash");
  const std::vector<uint8_t> idx_before = read_file(c_.index_path());
  EXPECT_EQ(s().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), kDuplicateKey);
  EXPECT_EQ(read_file(c_.index_path()), idx_before);
  EXPECT_EQ(reread(), packed("TEST101", 1, "old"));
  EXPECT_EQ(s().isam_rewrite_vrecord(0, r.data(), 11), kRecordTooShort);
  // A rewrite to a new key moves the entry.
  r = packed("TEST101", 7, "renumbered");
  ASSERT_EQ(s().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{2, 7}));
  EXPECT_EQ(idx_count(), 2u);
  ASSERT_EQ(c_.select("TEST101", 7), 0);
  EXPECT_EQ(reread(), r);
}

// Writes that fail in a rewrite, in place and after a move: the question reads as before and the
// index still points at it. A move to the end writes its block whole, record included, before
// the header that makes it part of the file: when that write fails, the data file is as it was.
TEST_F(RecordsTest, RewriteWhoseWriteFailsKeepsTheOldQuestion) {
  ASSERT_EQ(c_.add("TEST101", 1, std::string(100, 'o')), 0);
  ASSERT_EQ(c_.add("TEST101", 2), 0);
  const std::vector<uint8_t> old = packed("TEST101", 1, std::string(100, 'o'));
  struct Case {
    const char* name;
    size_t text;
  } cases[] = {{"in place", 20}, {"moved", 300}};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.name);
    ASSERT_EQ(c_.select("TEST101", 1), 0);
    const uint32_t pos = s().slot(0).current_position;
    const uint32_t frees = free_count();
    const std::vector<uint8_t> dat_before = read_file(c_.data_path());
    const std::vector<uint8_t> r = packed("TEST101", 1, std::string(cs.text, 'n'));
    fail_once(c_.data_fd(), r.size() + 10);
    EXPECT_EQ(s().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), kShortWrite);
    EXPECT_EQ(s().slot(0).current_position, pos);
    ASSERT_EQ(c_.select("TEST101", 1), 0);
    EXPECT_EQ(s().slot(0).current_position, pos);
    EXPECT_EQ(reread(), old);
    EXPECT_EQ(free_count(), frees);
    if (cs.text > 100) {
      EXPECT_EQ(read_file(c_.data_path()), dat_before);
    }
  }
}

TEST_F(RecordsTest, DeleteWhoseReleaseFailsPutsTheKeyBack) {
  for (int32_t n : {1, 2}) ASSERT_EQ(c_.add("TEST101", n), 0);
  ASSERT_EQ(c_.select("TEST101", 1), 0);
  const uint32_t pos = s().slot(0).current_position;
  fail_once(c_.data_fd(), blk::kHeaderSize, pos);
  EXPECT_EQ(s().isam_delete_vrecord(0), kShortWrite);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(idx_count(), 2u);
  EXPECT_EQ(peek(c_.data_path(), pos, 2), blk::kActive);
  // The failure at the free-space key's add, after the header was written: the block goes back
  // to active.
  ASSERT_EQ(c_.select("TEST101", 1), 0);
  ASSERT_EQ(c_.add("TEST101", 3), 0);
  ASSERT_EQ(c_.select("TEST101", 3), 0);
  ASSERT_EQ(s().isam_delete_vrecord(0), 0);  // the free-space root now exists
  const uint32_t root = peek(c_.data_path(), 28, 4);
  ASSERT_EQ(c_.select("TEST101", 1), 0);
  fail_once(c_.data_fd(), 256, root);
  EXPECT_EQ(s().isam_delete_vrecord(0), kShortWrite);
  EXPECT_EQ(peek(c_.data_path(), pos, 2), blk::kActive);
  EXPECT_EQ(c_.numbers("TEST101"), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(free_count(), 1u);
}

// A file set opened read-only: reading works, every change gives 54.
TEST(RecordsReadOnly, ChangesAreRefused) {
  TempDir dir;
  {
    Copy writer(dir, true);
    ASSERT_EQ(writer.add("TEST101", 1), 0);
  }
  StoreImpl s;
  ASSERT_EQ(s.isam_init(6, 4, 4), 0);
  question::QuestionFileDef q(dir.file("derira"));
  q.def().data_mode = kModeReadOnly | kModeVariable;
  q.def().index_mode = kModeReadOnly;
  ASSERT_EQ(s.isam_open_files(q.def()), 0);
  uint8_t fixed[12];
  ASSERT_EQ(s.isam_first_in_set(1, rectest::class_target("TEST101").data(), fixed, 8), 0);
  const std::vector<uint8_t> r = packed("TEST101", 2);
  EXPECT_EQ(s.isam_add_vrecord(0, r.data(), 25), kReadOnly);
  EXPECT_EQ(s.isam_rewrite_vrecord(0, r.data(), 25), kReadOnly);
  EXPECT_EQ(s.isam_delete_vrecord(0), kReadOnly);
  uint8_t buf[64];
  EXPECT_EQ(s.isam_reread_vrecord(0, buf, 64), 0);
  EXPECT_EQ(s.isam_shutdown(), 0);
}

}  // namespace
}  // namespace store
