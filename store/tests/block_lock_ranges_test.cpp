// Block locks held as ranges over their blocks: what another copy finds when it asks about the
// lock byte of a block start (a descriptor of its own, and a second Store in this process),
// while blocks are added side by side, split, grown over the free block behind and released,
// and in a file whose lock bytes alias (single bytes where the aliased bytes are near).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/block_format.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/lock_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using locktest::byte_locked;

using filetest::TempDir;
using rectest::blocks_with;
using rectest::Copy;
using rectest::walk_blocks;

constexpr uint64_t kBase = StoreImpl::kLockBase;

// The table's runs: touching blocks merge, a release cuts a run where the block lay, files
// stay apart.
TEST(LockTableTest, RunsMergeAndSplitPerFile) {
  LockTable t;
  t.add(0, 100, 50);
  t.add(0, 150, 50);  // touches: one run
  t.add(0, 300, 10);  // apart
  t.add(1, 200, 10);  // another file, between the two in position
  EXPECT_EQ(t.run_count(), 3u);
  EXPECT_EQ(t.block_count(), 4u);
  EXPECT_EQ(t.run_end(0, 120), 200u);
  EXPECT_TRUE(t.contains(0, 199));
  EXPECT_FALSE(t.contains(0, 200));
  EXPECT_FALSE(t.contains(0, 99));
  EXPECT_TRUE(t.contains(1, 205));
  EXPECT_FALSE(t.contains(1, 150));
  EXPECT_TRUE(t.touches_held(0, 200, 300));
  EXPECT_FALSE(t.touches_held(0, 210, 290));
  t.add(0, 200, 100, false);  // fills the gap: one run from 100 to 310
  EXPECT_EQ(t.run_count(), 2u);
  EXPECT_EQ(t.run_end(0, 100), 310u);
  t.remove(0, 150, 50);  // out of the middle
  EXPECT_TRUE(t.contains(0, 149));
  EXPECT_FALSE(t.contains(0, 150));
  EXPECT_FALSE(t.contains(0, 199));
  EXPECT_TRUE(t.contains(0, 200));
  EXPECT_EQ(t.run_count(), 3u);
  t.remove(0, 100, 50);         // a whole run
  t.remove(0, 280, 30, false);  // the back of one
  EXPECT_EQ(t.run_end(0, 200), 280u);
  EXPECT_EQ(t.block_count(), 2u);  // two blocks of file 0 released, the widening counted none
  std::vector<std::pair<uint32_t, uint64_t>> runs;
  t.for_each_run(0, [&](const LockTable::Run& r) { runs.emplace_back(r.start, r.end); });
  EXPECT_EQ(runs, (std::vector<std::pair<uint32_t, uint64_t>>{{200, 280}}));
  t.remove_file(0);
  EXPECT_EQ(t.run_count(), 1u);
  EXPECT_EQ(t.block_count(), 1u);
  EXPECT_TRUE(t.contains(1, 200));
  t.add(1, 0xFFFFFF00u, 0x100);  // up to the 4 GiB end
  EXPECT_EQ(t.run_end(1, 0xFFFFFFFFu), uint64_t{1} << 32);
}

class BlockLockRangesTest : public ::testing::Test {
 protected:
  StoreImpl& a() { return a_.store(); }
  StoreImpl& b() { return b_.store(); }
  bool locked(uint32_t position) { return byte_locked(a_.data_path(), position | kBase); }
  std::vector<rectest::Block> active() {
    return blocks_with(walk_blocks(a_.data_path()), blk::kActive);
  }
  // The second copy's answer for a block start, as a reuse candidate asks it; a lock it gets
  // is let go again.
  Error b_takes(uint32_t position) {
    const Error r = b().lock_block(0, position);
    if (r == kOk) {
      EXPECT_EQ(b().unlock_block(0, position), kOk);
    }
    return r;
  }

  TempDir dir_;
  Copy a_{dir_, true};
  Copy b_{dir_, false};
};

// Blocks added one after another are held as one range, which answers every block start as the
// single bytes would, and no byte beyond the last block.
TEST_F(BlockLockRangesTest, AddedBlocksSideBySideAreOneRange) {
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(a_.add("TEST101", n, "question"), 0);
  const auto blocks = active();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(a().lock_table().block_count(), 4u);
  EXPECT_EQ(a().lock_table().run_count(), 1u);
  for (const auto& k : blocks) {
    EXPECT_TRUE(locked(k.position));
    EXPECT_TRUE(locked(k.position + k.total - 1));
    EXPECT_EQ(b_takes(k.position), kRecordLockRefused);
  }
  const auto& last = blocks.back();
  EXPECT_FALSE(locked(last.position + last.total));

  // Another copy deletes the second question: a keeps that lock (the block is its to reuse).
  ASSERT_EQ(b_.select("TEST101", 2), 0);
  ASSERT_EQ(b().isam_delete_vrecord(0), 0);
  EXPECT_EQ(b_takes(blocks[1].position), kRecordLockRefused);

  // a deletes the third: its start, and only its bytes, are let go.
  ASSERT_EQ(a_.select("TEST101", 3), 0);
  ASSERT_EQ(a().isam_delete_vrecord(0), 0);
  EXPECT_FALSE(locked(blocks[2].position));
  EXPECT_FALSE(locked(blocks[2].position + blocks[2].total - 1));
  EXPECT_EQ(b_takes(blocks[2].position), kOk);
  EXPECT_EQ(b_takes(blocks[3].position), kRecordLockRefused);
  EXPECT_EQ(b_takes(blocks[1].position), kRecordLockRefused);
  EXPECT_EQ(a().lock_table().block_count(), 3u);
  rectest::expect_trees_sound(a());
}

// A held block rewritten shorter in place splits: the tail is a free block nobody holds, the
// shortened block stays held.
TEST_F(BlockLockRangesTest, SplitLetsTheTailGo) {
  ASSERT_EQ(a_.add("TEST101", 1, std::string(400, 'q')), 0);
  ASSERT_EQ(a_.add("TEST101", 2, "behind"), 0);
  const uint32_t first = active()[0].position;
  ASSERT_EQ(a_.select("TEST101", 1), 0);
  // Whether the tail's start is locked when the shortened header, which makes it a block, is
  // written.
  uint32_t tail_written = 0;
  int tail_locked = -1;
  a_.env().fail_write = [&](int fd, uint64_t at, size_t n) {
    if (fd != a_.data_fd() || n != blk::kHeaderSize) return false;
    if (at > first && tail_written == 0) tail_written = static_cast<uint32_t>(at);
    if (at == first && tail_written != 0) tail_locked = locked(tail_written) ? 1 : 0;
    return false;
  };
  const std::vector<uint8_t> r = rectest::packed("TEST101", 1, "short");
  ASSERT_EQ(a().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  a_.env().fail_write = nullptr;
  EXPECT_EQ(tail_locked, 0);
  const auto all = walk_blocks(a_.data_path());
  const auto frees = blocks_with(all, blk::kFree);
  ASSERT_EQ(frees.size(), 1u);
  const uint32_t tail = frees[0].position;
  EXPECT_EQ(tail, tail_written);
  EXPECT_EQ(a().slot(0).current_position, first);  // rewritten in place
  EXPECT_TRUE(locked(first));
  EXPECT_FALSE(locked(tail));
  EXPECT_FALSE(locked(tail + frees[0].total - 1));
  EXPECT_EQ(b_takes(tail), kOk);
  EXPECT_EQ(b_takes(first), kRecordLockRefused);
  EXPECT_EQ(b_takes(tail + frees[0].total), kRecordLockRefused);  // the second question
  rectest::expect_trees_sound(a());
}

// A held block grown over the free block behind it holds the merged bytes; the block behind is
// no block any more. When the block behind is another copy's, there is no growing over it.
TEST_F(BlockLockRangesTest, GrowingOverTheBlockBehindMergesTheLocks) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(a_.add("TEST101", n, "question"), 0);
  const auto blocks = active();
  ASSERT_EQ(a_.select("TEST101", 2), 0);
  ASSERT_EQ(a().isam_delete_vrecord(0), 0);
  EXPECT_EQ(a().lock_table().run_count(), 2u);
  ASSERT_EQ(a_.select("TEST101", 1), 0);
  const std::vector<uint8_t> r = rectest::packed("TEST101", 1, std::string(40, 'l'));
  ASSERT_EQ(a().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  ASSERT_EQ(a().slot(0).current_position, blocks[0].position);  // grown in place
  EXPECT_EQ(active()[0].total, blocks[0].total + blocks[1].total);
  EXPECT_EQ(a().lock_table().run_count(), 1u);
  EXPECT_EQ(a().lock_table().block_count(), 2u);
  EXPECT_TRUE(locked(blocks[1].position));  // inside the grown block now
  EXPECT_EQ(b_takes(blocks[0].position), kRecordLockRefused);
  EXPECT_EQ(b_takes(blocks[2].position), kRecordLockRefused);

  // Released, the grown block lets all its bytes go, its neighbour's stay.
  ASSERT_EQ(a().isam_delete_vrecord(0), 0);
  EXPECT_FALSE(locked(blocks[0].position));
  EXPECT_FALSE(locked(blocks[1].position));
  EXPECT_EQ(b_takes(blocks[0].position), kOk);
  EXPECT_TRUE(locked(blocks[2].position));
  rectest::expect_trees_sound(a());
}

TEST_F(BlockLockRangesTest, NoGrowingOverABlockAnotherCopyHolds) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(a_.add("TEST101", n, "question"), 0);
  const auto blocks = active();
  ASSERT_EQ(a_.select("TEST101", 2), 0);
  ASSERT_EQ(a().isam_delete_vrecord(0), 0);
  ASSERT_EQ(b().lock_block(0, blocks[1].position), kOk);  // b looks at it as a candidate
  ASSERT_EQ(a_.select("TEST101", 1), 0);
  const std::vector<uint8_t> r = rectest::packed("TEST101", 1, std::string(40, 'l'));
  ASSERT_EQ(a().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  EXPECT_NE(a().slot(0).current_position, blocks[0].position);  // moved instead
  EXPECT_FALSE(locked(blocks[0].position));
  EXPECT_TRUE(locked(blocks[1].position));
  ASSERT_EQ(b().unlock_block(0, blocks[1].position), kOk);
  EXPECT_FALSE(locked(blocks[1].position));
  rectest::expect_trees_sound(a());
}

// A reused block takes its start first, then the rest once it touches a held neighbour: the
// locks of the blocks around it are one range again.
TEST_F(BlockLockRangesTest, AReusedBlockBetweenHeldOnesJoinsTheirRange) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(a_.add("TEST101", n, "question"), 0);
  const auto blocks = active();
  ASSERT_EQ(a_.select("TEST101", 2), 0);
  ASSERT_EQ(a().isam_delete_vrecord(0), 0);
  ASSERT_EQ(a_.add("TEST101", 4, "question"), 0);
  EXPECT_EQ(a().slot(0).current_position, blocks[1].position);
  EXPECT_EQ(a().lock_table().run_count(), 1u);
  EXPECT_EQ(a().lock_table().block_count(), 3u);
  for (const auto& k : blocks) EXPECT_EQ(b_takes(k.position), kRecordLockRefused);
  EXPECT_TRUE(locked(blocks[1].position + blocks[1].total - 1));
}

// Past the limit the lock bytes of positions 64 MiB apart alias, and block locks are single
// bytes: the ranges held from before are cut back to their starts at the first block lock that
// sees the file grown (here by another copy; the file is sparse).
TEST_F(BlockLockRangesTest, PastTheLimitBlockLocksAreSingleBytes) {
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(a_.add("TEST101", n, "question"), 0);
  const auto blocks = active();
  ASSERT_EQ(b().read_header(0), kOk);
  b().header(0).logical_end = 0x05000000;
  b().header(0).physical_end = 0x05000000;
  ASSERT_EQ(b().write_header_prefix(0), kOk);

  ASSERT_EQ(a_.add("TEST101", 4, "question"), 0);
  const uint32_t added = a().slot(0).current_position;
  EXPECT_EQ(added, 0x05000001u);
  for (const auto& k : blocks) {
    EXPECT_TRUE(locked(k.position));
    EXPECT_FALSE(locked(k.position + 1));
    // The lock byte of a position 64 MiB above a held block's start is its own; a few bytes
    // further on it would lie inside a range.
    EXPECT_EQ(b_takes(k.position + 0x04000000), kRecordLockRefused);
    EXPECT_EQ(b_takes(k.position + 0x04000008), kOk);
  }
  EXPECT_TRUE(locked(added));
  EXPECT_FALSE(locked(added + 1));
  EXPECT_EQ(a().lock_table().block_count(), 4u);

  // Releasing in single-byte mode lets the start go.
  ASSERT_EQ(a_.select("TEST101", 2), 0);
  ASSERT_EQ(a().isam_delete_vrecord(0), 0);
  EXPECT_FALSE(locked(blocks[1].position));
  EXPECT_TRUE(locked(blocks[0].position));
  EXPECT_TRUE(locked(blocks[2].position));
}

// Where the positions a block's lock bytes alias lie far beyond the file, in the lower half of a
// later 128 MiB, block locks are ranges again; the file growing towards the aliased bytes cuts
// them back to their starts, and in an upper half they are single bytes. The file grows through
// the other copy's header (it is sparse).
TEST_F(BlockLockRangesTest, RangesWhereTheAliasedBytesLieFarBeyondTheFile) {
  auto grow_to = [&](uint32_t end) {
    ASSERT_EQ(b().read_header(0), kOk);
    b().header(0).logical_end = end;
    b().header(0).physical_end = end;
    ASSERT_EQ(b().write_header_prefix(0), kOk);
  };
  auto add = [&](int n) {
    EXPECT_EQ(a_.add("TEST101", n, "question"), 0);
    return a().slot(0).current_position;
  };
  grow_to(0x08000000);
  const uint32_t first = add(1);
  const uint32_t second = add(2);
  ASSERT_EQ(first, 0x08000001u);
  // One range over both, which is also the lock bytes of the positions 64 MiB above them.
  EXPECT_TRUE(locked(first + 1));
  EXPECT_TRUE(locked(second - 1));
  EXPECT_TRUE(locked(second + 1));
  EXPECT_TRUE(byte_locked(a_.data_path(), uint64_t{first} + 0x04000001));

  // Grown to within the margin of those aliased bytes: the blocks go back to their starts, and
  // a block appended now, far enough below the next aliased bytes, is a range.
  grow_to(0x0A200000);
  const uint32_t third = add(3);
  EXPECT_TRUE(locked(first));
  EXPECT_TRUE(locked(second));
  EXPECT_FALSE(locked(first + 1));
  EXPECT_FALSE(locked(second + 1));
  EXPECT_TRUE(locked(third));
  EXPECT_TRUE(locked(third + 1));

  // In the upper half of the 128 MiB the lock bytes are the positions' own and alias the file
  // below: a single byte; and the range before is cut back, since its aliased bytes are near.
  grow_to(0x0D000000);
  const uint32_t fourth = add(4);
  EXPECT_TRUE(locked(fourth));
  EXPECT_FALSE(locked(fourth + 1));
  EXPECT_TRUE(locked(third));
  EXPECT_FALSE(locked(third + 1));
  EXPECT_EQ(a().lock_table().block_count(), 4u);

  // Releasing a cut-back block lets its start go, and nothing of the others.
  ASSERT_EQ(a_.select("TEST101", 1), 0);
  ASSERT_EQ(a().isam_delete_vrecord(0), 0);
  EXPECT_FALSE(locked(first));
  EXPECT_TRUE(locked(second));
  EXPECT_TRUE(locked(third));
  EXPECT_TRUE(locked(fourth));
}

// Whatever the ranges, another copy must find every block start locked exactly when a copy
// holds a block whose start has that lock byte (the single bytes' answer, aliasing included),
// once the holder has taken a block lock since the file last grew by a step.
// Two copies add, rewrite and delete at random while the file grows in jumps past 64 MiB and
// 128 MiB (the second copy appends one free block over each jump, so the chain stays whole);
// after every step every block start is asked about from a descriptor of the test's own.
TEST(BlockLockRangesModel, EveryBlockStartAnswersAsTheSingleBytesWould) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir dir;
    Copy a(dir, true);
    Copy b(dir, false);
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // Each copy's questions by number, with the start of the block it holds for each.
    std::map<int32_t, uint32_t> held_a, held_b;
    // The lock bytes single bytes would leave each copy holding: a block's start byte locked
    // when the copy takes the block, unlocked when it lets it go. Two held blocks 64 MiB apart
    // share one byte, and letting one go unlocks it for both (as the single bytes did).
    std::set<uint64_t> bytes_a, bytes_b;
    int32_t next_a = 1, next_b = 1;
    auto text = [&] { return std::string(5 + pick(200), static_cast<char>('a' + pick(26))); };
    // One free block over `by` bytes behind the end, written by the second copy by hand.
    auto grow_once = [&](uint32_t by) {
      StoreImpl& s = b.store();
      ASSERT_EQ(s.read_header(0), kOk);
      const uint32_t at = s.header(0).logical_end + 1;
      uint8_t h[blk::kHeaderSize] = {};
      BlockHeader{blk::kFree, by, 0}.encode(h);
      ASSERT_EQ(::pwrite(b.data_fd(), h, sizeof h, at), static_cast<ssize_t>(sizeof h));
      s.header(0).logical_end += by;
      s.header(0).physical_end = s.header(0).logical_end;
      ASSERT_EQ(s.write_header_prefix(0), kOk);
    };
    auto add_a = [&] {
      ASSERT_EQ(a.add("TEST101", next_a, text()), 0);
      held_a[next_a] = a.store().slot(0).current_position;
      bytes_a.insert(held_a[next_a++] | kBase);
    };
    auto add_b = [&](bool appended = false) {
      // Longer than any free block the first copy can leave, so it lands at the end.
      const std::string t = appended ? std::string(900, 'g') : text();
      ASSERT_EQ(b.add("TEST102", next_b, t), 0);
      held_b[next_b] = b.store().slot(0).current_position;
      bytes_b.insert(held_b[next_b++] | kBase);
    };
    // A copy learns of growth at its next block lock, and until then its ranges may reach the
    // bytes the growth brought near: the margin is what makes that harmless, as long as the file
    // grows by less than the margin between two block locks of each copy. So the file grows in
    // steps of 16 MiB, and after each both copies add (the second grew it by hand, not by an
    // allocation).
    auto grow_to = [&](uint64_t target) {
      for (;;) {
        ASSERT_EQ(b.store().read_header(0), kOk);
        const uint32_t end = b.store().header(0).logical_end;
        if (end + uint64_t{64} >= target) break;
        grow_once(static_cast<uint32_t>(std::min<uint64_t>(target - end, 16u << 20)));
        add_b(true);
        add_a();
      }
    };
    for (int step = 0; step < 120; ++step) {
      const uint32_t what = pick(10);
      if (what == 0 && b.store().header(0).logical_end < 0x18000000u) {
        // Half the jumps end just inside the bytes 64 MiB above a block the first copy holds,
        // so that the next block starts where that block's lock bytes alias.
        const uint32_t end = b.store().header(0).logical_end;
        uint64_t target = uint64_t{end} + ((1u + pick(40)) << 20);
        if (!held_a.empty() && pick(2) == 0) {
          auto it = held_a.begin();
          std::advance(it, pick(static_cast<uint32_t>(held_a.size())));
          const uint64_t aliased = uint64_t{it->second} + 0x04000000 + pick(16);
          if (aliased > uint64_t{end} + 64) target = aliased;
        }
        grow_to(target);
      } else if (what == 1) {
        add_b();
      } else if (what <= 5 || held_a.empty()) {
        add_a();
      } else {
        auto it = held_a.begin();
        std::advance(it, pick(static_cast<uint32_t>(held_a.size())));
        ASSERT_EQ(a.select("TEST101", it->first), 0);
        if (what <= 7) {
          const std::vector<uint8_t> r = rectest::packed("TEST101", it->first, text());
          ASSERT_EQ(a.store().isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
          const uint32_t moved = a.store().slot(0).current_position;
          if (moved != it->second) {
            bytes_a.insert(moved | kBase);
            bytes_a.erase(it->second | kBase);
            it->second = moved;
          }
        } else {
          ASSERT_EQ(a.store().isam_delete_vrecord(0), 0);
          bytes_a.erase(it->second | kBase);
          held_a.erase(it);
        }
      }
      // The chain by its headers alone (the file is mostly holes).
      ASSERT_EQ(b.store().read_header(0), kOk);
      const uint64_t end = uint64_t{b.store().header(0).logical_end} + 1;
      for (uint64_t at = 256; at < end;) {
        uint8_t h[blk::kHeaderSize];
        ASSERT_EQ(::pread(b.data_fd(), h, sizeof h, static_cast<off_t>(at)),
                  static_cast<ssize_t>(sizeof h));
        const BlockHeader k = BlockHeader::decode(h);
        ASSERT_GT(k.total, 0u) << "at " << at;
        const uint64_t byte = at | kBase;
        ASSERT_EQ(byte_locked(a.data_path(), byte), bytes_a.count(byte) + bytes_b.count(byte) > 0)
            << "step " << step << ", block at " << at << " (marker " << k.marker << ")";
        at += k.total;
      }
    }
  }
}

}  // namespace
}  // namespace store
