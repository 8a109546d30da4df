// The data file's blocks on real files: where records go, best fit, splits, merges, the node
// blocks of the free-space index, in-place and moving rewrites, and the block operations'
// errors on damaged or unsuitable blocks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/block_format.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::peek;
using filetest::poke;
using filetest::TempDir;
using rectest::Block;
using rectest::blocks_with;
using rectest::Copy;
using rectest::walk_blocks;

constexpr uint32_t kFirstRecord = 2335;  // behind what creation puts into the data file

// A question whose packed length is exactly `length` (at least 25).
std::string text_for(uint32_t length) {
  return std::string(length - 25, 'q');
}

class DataFileTest : public ::testing::Test {
 protected:
  uint32_t dat(uint32_t offset, int width = 4) { return peek(c_.data_path(), offset, width); }
  uint32_t idx(uint32_t offset, int width = 4) { return peek(c_.index_path(), offset, width); }
  int16_t add_len(int32_t number, uint32_t length) {
    return c_.add("TEST101", number, text_for(length));
  }
  int16_t remove(int32_t number) {
    if (const int16_t r = c_.select("TEST101", number)) return r;
    return c_.store().isam_delete_vrecord(0);
  }
  void TearDown() override {
    walk_blocks(c_.data_path());
    rectest::expect_trees_sound(c_.store());
  }

  TempDir dir_;
  Copy c_{dir_, true};
};

TEST_F(DataFileTest, FirstQuestionAndFirstKeyLandWhereANewFileSetLeavesRoom) {
  ASSERT_EQ(dat(8), kFirstRecord - 1);
  ASSERT_EQ(add_len(1, 40), 0);
  EXPECT_EQ(dat(kFirstRecord, 2), blk::kActive);
  EXPECT_EQ(dat(kFirstRecord + 2), 50u);
  EXPECT_EQ(dat(kFirstRecord + 6), 40u);
  EXPECT_EQ(dat(8), kFirstRecord + 49);
  // The first key: one leaf at 1024 that is root and first leaf.
  EXPECT_EQ(idx(28), 1024u);
  EXPECT_EQ(idx(72), 1024u);
  EXPECT_EQ(idx(24), 1u);
  EXPECT_EQ(idx(8), 1535u);
  EXPECT_EQ(idx(1024 + 8, 2), 1u);
  EXPECT_EQ(idx(1024 + 18), kFirstRecord);  // the entry's record position
  // A record of exactly the fixed part takes 22 bytes at the end.
  const std::vector<uint8_t> fixed_only = rectest::packed("TEST101", 2);
  ASSERT_EQ(c_.store().isam_add_vrecord(0, fixed_only.data(), 12), 0);
  EXPECT_EQ(dat(kFirstRecord + 50 + 2), 22u);
  EXPECT_EQ(c_.store().isam_add_vrecord(0, fixed_only.data(), 11), kRecordTooShort);
}

TEST_F(DataFileTest, FirstDeleteMakesTheFreeSpaceRootInANodeBlockAtTheEnd) {
  ASSERT_EQ(add_len(1, 40), 0);
  const uint32_t end = dat(8);
  ASSERT_EQ(remove(1), 0);
  EXPECT_EQ(dat(end + 1, 2), blk::kNode);
  EXPECT_EQ(dat(end + 3), 266u);
  EXPECT_EQ(dat(end + 7), 256u);
  EXPECT_EQ(dat(8), end + 266);  // the file never shrinks; it grew by the node block
  EXPECT_EQ(dat(28), end + 11);  // root_node: the node image, 10 bytes into the block
  EXPECT_EQ(dat(72), end + 11);
  EXPECT_EQ(dat(24), 1u);  // entry_count: one free block recorded
  EXPECT_EQ(dat(kFirstRecord, 2), blk::kFree);
  EXPECT_EQ(dat(kFirstRecord + 2), 50u);
  EXPECT_EQ(dat(kFirstRecord + 6), 0u);
}

// Reusing a freed block of M bytes for a record of L bytes: split when M - L is above 64.
TEST_F(DataFileTest, ReusedBlockIsSplitOnlyAboveSixtyFourSpareBytes) {
  struct Case {
    uint32_t freed, added;
    bool split;
  } cases[] = {{200, 135, true}, {200, 136, false}, {40, 40, false}};
  int32_t n = 1;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.freed * 1000 + cs.added);
    const int32_t victim = n++;
    ASSERT_EQ(add_len(victim, cs.freed), 0);
    const uint32_t pos = c_.store().slot(0).current_position;
    ASSERT_EQ(add_len(n++, 25), 0);  // keeps the freed block from touching the end
    ASSERT_EQ(remove(victim), 0);
    ASSERT_EQ(add_len(n++, cs.added), 0);
    EXPECT_EQ(c_.store().slot(0).current_position, pos);
    if (cs.split) {
      EXPECT_EQ(dat(pos + 2), cs.added + 10);
      const uint32_t tail = pos + cs.added + 10;
      EXPECT_EQ(dat(tail, 2), blk::kFree);
      EXPECT_EQ(dat(tail + 2), cs.freed - cs.added);
    } else {
      EXPECT_EQ(dat(pos + 2), cs.freed + 10);
    }
    EXPECT_EQ(dat(pos + 6), cs.added);
  }
}

TEST_F(DataFileTest, BestFitTakesTheSmallestSufficientBlockLowestPositionFirst) {
  // Free blocks of 100, 60, 60 and 80 data bytes, each kept apart by a live record.
  const uint32_t sizes[] = {100, 60, 60, 80};
  std::vector<uint32_t> at;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(add_len(10 + i, sizes[i]), 0);
    at.push_back(c_.store().slot(0).current_position);
    ASSERT_EQ(add_len(20 + i, 25), 0);
  }
  for (int i = 3; i >= 0; --i) ASSERT_EQ(remove(10 + i), 0);
  EXPECT_EQ(dat(24), 4u);
  struct Step {
    uint32_t length, expected;
  } steps[] = {{60, at[1]}, {55, at[2]}, {61, at[3]}, {61, at[0]}};
  int32_t n = 30;
  for (const Step& s : steps) {
    ASSERT_EQ(add_len(n++, s.length), 0);
    EXPECT_EQ(c_.store().slot(0).current_position, s.expected) << s.length;
  }
  EXPECT_EQ(dat(24), 0u);
  // Nothing left that fits: the next one goes to the end.
  const uint32_t end = dat(8);
  ASSERT_EQ(add_len(n++, 25), 0);
  EXPECT_EQ(c_.store().slot(0).current_position, end + 1);
}

// Best fit begins where the last allocation found its block while nothing else changed the
// free-space tree; it must still take the smallest, lowest block every time: after takes that
// empty leaf after leaf, after this copy freed a smaller one, and after another copy freed or
// took one.
TEST_F(DataFileTest, BestFitStaysExactWhenItBeginsWhereTheLastOneFoundItsBlock) {
  constexpr int kFree = 60;  // several leaves of space keys
  std::vector<uint32_t> at;
  for (int i = 0; i < kFree; ++i) {
    ASSERT_EQ(add_len(100 + i, 60), 0);
    at.push_back(c_.store().slot(0).current_position);
    ASSERT_EQ(add_len(200 + i, 25), 0);
  }
  for (int i = 0; i < kFree; ++i) ASSERT_EQ(remove(100 + i), 0);
  ASSERT_EQ(dat(24), static_cast<uint32_t>(kFree));
  int32_t n = 300;
  int next = 0;
  auto take_expect = [&](Copy& copy, uint32_t expected) {
    ASSERT_EQ(copy.add("TEST101", n++, text_for(60)), 0);
    EXPECT_EQ(copy.store().slot(0).current_position, expected) << "question " << n - 1;
  };
  for (; next < 30; ++next) take_expect(c_, at[static_cast<size_t>(next)]);
  EXPECT_NE(c_.store().slot(0).space_hint.leaf, 0u);

  // This copy frees the block of the first one taken: it is the best fit again.
  ASSERT_EQ(remove(300), 0);
  take_expect(c_, at[0]);
  take_expect(c_, at[static_cast<size_t>(next++)]);

  // Another copy frees the second one taken, then takes the next best itself.
  Copy other(dir_, false);
  ASSERT_EQ(other.select("TEST101", 301), 0);
  ASSERT_EQ(other.store().isam_delete_vrecord(0), 0);
  take_expect(c_, at[1]);
  take_expect(other, at[static_cast<size_t>(next++)]);
  take_expect(c_, at[static_cast<size_t>(next++)]);
  while (next < kFree) take_expect(c_, at[static_cast<size_t>(next++)]);
  EXPECT_EQ(dat(24), 0u);
}

// Blocks taken from a larger size are split, and the tail goes back into the index below the
// blocks still to come: best fit takes the tail next, then the next larger block, in turn.
TEST_F(DataFileTest, BestFitTakesEachSplitOffTailBeforeTheNextLargerBlock) {
  std::vector<uint32_t> small, large;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(add_len(100 + i, 60), 0);  // blocks of 70 bytes
    small.push_back(c_.store().slot(0).current_position);
    ASSERT_EQ(add_len(200 + i, 25), 0);
  }
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(add_len(300 + i, 135), 0);  // blocks of 145: a 70-byte record leaves a 75-byte tail
    large.push_back(c_.store().slot(0).current_position);
    ASSERT_EQ(add_len(400 + i, 25), 0);
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(remove(100 + i), 0);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(remove(300 + i), 0);
  int32_t n = 500;
  auto take_expect = [&](uint32_t expected) {
    ASSERT_EQ(add_len(n++, 60), 0);
    EXPECT_EQ(c_.store().slot(0).current_position, expected) << "question " << n - 1;
  };
  for (uint32_t at : small) take_expect(at);
  for (uint32_t at : large) {
    take_expect(at);
    take_expect(at + 70);
  }
  EXPECT_EQ(dat(24), 0u);
}

// B lies right before A. Releasing A then B merges B with A; B then A leaves two free blocks,
// because a free block never merges with the one before it.
TEST_F(DataFileTest, ReleaseMergesOnlyWithTheFreeBlockBehind) {
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A then B" : "B then A");
    const int32_t base = a_first ? 100 : 200;
    ASSERT_EQ(add_len(base + 1, 40), 0);  // B
    const uint32_t b = c_.store().slot(0).current_position;
    ASSERT_EQ(add_len(base + 2, 60), 0);  // A
    const uint32_t a = c_.store().slot(0).current_position;
    ASSERT_EQ(add_len(base + 3, 25), 0);  // keeps A off the end
    ASSERT_EQ(a, b + 50);
    const uint32_t count = dat(24);
    ASSERT_EQ(remove(a_first ? base + 2 : base + 1), 0);
    ASSERT_EQ(remove(a_first ? base + 1 : base + 2), 0);
    if (a_first) {
      EXPECT_EQ(dat(b + 2), 120u);
      EXPECT_EQ(dat(24), count + 1);
    } else {
      EXPECT_EQ(dat(b + 2), 50u);
      EXPECT_EQ(dat(a + 2), 70u);
      EXPECT_EQ(dat(24), count + 2);
    }
  }
}

TEST_F(DataFileTest, RewriteKeepsGrowsOrMovesTheRecord) {
  StoreImpl& s = c_.store();
  ASSERT_EQ(add_len(1, 200), 0);
  const uint32_t pos = s.slot(0).current_position;
  ASSERT_EQ(add_len(2, 100), 0);
  const uint32_t behind = s.slot(0).current_position;
  ASSERT_EQ(add_len(3, 25), 0);
  ASSERT_EQ(remove(2), 0);  // a free block of 110 right behind question 1

  // Shorter: stays; the 120-byte tail is freed and merged with the free block behind it.
  ASSERT_EQ(c_.select("TEST101", 1), 0);
  std::vector<uint8_t> r = rectest::packed("TEST101", 1, text_for(80));
  ASSERT_EQ(s.isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  EXPECT_EQ(s.slot(0).current_position, pos);
  EXPECT_EQ(dat(pos + 2), 90u);
  EXPECT_EQ(dat(pos + 90, 2), blk::kFree);
  EXPECT_EQ(dat(pos + 92), 120u + 110u);
  EXPECT_EQ(dat(24), 1u);

  // Longer, with the free block behind large enough: grows in place and takes it whole (the
  // rest of 30 bytes is too small to split off).
  r = rectest::packed("TEST101", 1, text_for(290));
  ASSERT_EQ(s.isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  EXPECT_EQ(s.slot(0).current_position, pos);
  EXPECT_EQ(dat(pos + 2), 320u);
  EXPECT_EQ(dat(pos + 6), 290u);
  EXPECT_EQ(dat(24), 0u);
  EXPECT_EQ(behind, pos + 210);

  // Longer still, nothing free behind: moves to the end; the old block is released.
  const uint32_t end = dat(8);
  r = rectest::packed("TEST101", 1, text_for(400));
  ASSERT_EQ(s.isam_rewrite_vrecord(0, r.data(), static_cast<int32_t>(r.size())), 0);
  const uint32_t moved = s.slot(0).current_position;
  EXPECT_GT(moved, end);
  EXPECT_EQ(dat(pos, 2), blk::kFree);
  EXPECT_EQ(dat(pos + 2), 320u);
  // The index follows the move, and the record reads back whole.
  EXPECT_EQ(c_.select("TEST101", 1), 0);
  EXPECT_EQ(s.slot(0).current_position, moved);
  std::vector<uint8_t> back(2036);
  ASSERT_EQ(s.isam_reread_vrecord(0, back.data(), 2036), 0);
  back.resize(r.size());
  EXPECT_EQ(back, r);
}

TEST_F(DataFileTest, RereadWithABufferOneByteShortFailsAndLeavesItAlone) {
  ASSERT_EQ(add_len(1, 60), 0);
  std::vector<uint8_t> buf(59, 0xAB);
  EXPECT_EQ(c_.store().isam_reread_vrecord(0, buf.data(), 59), kBufferTooSmall);
  EXPECT_EQ(buf, std::vector<uint8_t>(59, 0xAB));
  buf.resize(60);
  EXPECT_EQ(c_.store().isam_reread_vrecord(0, buf.data(), 60), 0);
  EXPECT_EQ(buf, rectest::packed("TEST101", 1, text_for(60)));
}

TEST_F(DataFileTest, BlockOperationErrors) {
  StoreImpl& s = c_.store();
  ASSERT_EQ(add_len(1, 40), 0);
  const uint32_t pos = s.slot(0).current_position;
  const std::vector<uint8_t> r = rectest::packed("TEST101", 1, text_for(40));
  uint8_t buf[64];
  uint32_t len = 7;
  BlockHeader h;
  EXPECT_EQ(s.write_block(0, 0, r.data(), 40), kWriteAtZero);
  EXPECT_EQ(s.write_block(0, pos, nullptr, 40), kNoBuffer);
  EXPECT_EQ(s.write_block(0, pos, r.data(), 41), kRecordTooBig);
  EXPECT_EQ(s.read_record(0, 0, buf, 64, &len), kPositionZero);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(s.read_record(0, pos, nullptr, 64, &len), kNoBuffer);
  EXPECT_EQ(s.read_record(0, dat(8) + 1, buf, 64, &len), kPositionBeyondEnd);
  EXPECT_EQ(s.read_fixed_part(0, 0, buf, &h), kPositionZero);
  EXPECT_EQ(s.read_fixed_part(0, dat(8) + 1, buf, &h), kPositionBeyondEnd);
  // A resource record is neither a record to read nor a block to release.
  EXPECT_EQ(s.read_record(0, 256, buf, 64, &len), kNotActiveRecord);
  EXPECT_EQ(s.release_block(0, 256), kNotActiveRecord);
  // An unknown marker is refused wherever a block header is read.
  poke(c_.data_path(), pos, 2, 0x1234);
  EXPECT_EQ(s.read_record(0, pos, buf, 64, &len), kBadBlockMarker);
  EXPECT_EQ(s.write_block(0, pos, r.data(), 40), kBadBlockMarker);
  EXPECT_EQ(s.release_block(0, pos), kBadBlockMarker);
  EXPECT_EQ(s.isam_reread_vrecord(0, buf, 64), kBadBlockMarker);
  poke(c_.data_path(), pos, 2, blk::kActive);
  // An empty active block reads as "no record".
  poke(c_.data_path(), pos + 6, 4, 0);
  EXPECT_EQ(s.read_record(0, pos, buf, 64, &len), kRecordMismatch);
  poke(c_.data_path(), pos + 6, 4, 40);
}

// A free block whose key is recorded but whose header no longer says free is refused (147)
// and its key stays; the allocation fails rather than overwrite what the block holds.
TEST_F(DataFileTest, RecordedBlockNotMarkedFreeIsRefused) {
  ASSERT_EQ(add_len(1, 40), 0);
  const uint32_t pos = c_.store().slot(0).current_position;
  ASSERT_EQ(add_len(2, 25), 0);
  ASSERT_EQ(remove(1), 0);
  poke(c_.data_path(), pos, 2, blk::kActive);
  uint32_t got = 9;
  EXPECT_EQ(c_.store().allocate_block(0, 40, &got), kBlockNotFree);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dat(24), 1u);
  EXPECT_FALSE(c_.store().lock_table().contains(0, pos, LockKind::kRecord));
  poke(c_.data_path(), pos, 2, blk::kFree);
}

// Both free markers are taken for reuse.
TEST_F(DataFileTest, AlternativeFreeMarkerIsReused) {
  ASSERT_EQ(add_len(1, 40), 0);
  const uint32_t pos = c_.store().slot(0).current_position;
  ASSERT_EQ(add_len(2, 25), 0);
  ASSERT_EQ(remove(1), 0);
  poke(c_.data_path(), pos, 2, blk::kFreeAlt);
  ASSERT_EQ(add_len(3, 40), 0);
  EXPECT_EQ(c_.store().slot(0).current_position, pos);
}

}  // namespace
}  // namespace store
