// Block locks last as long as the operation that took them: what another copy finds when it
// asks about the lock byte of a block start (a descriptor of the test's own, and a second Store
// in this process) after every kind of change, and while a copy is in the middle of one.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store/block_format.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/lock_helpers.h"
#include "store/tests/record_helpers.h"

namespace store {
namespace {

using filetest::TempDir;
using locktest::byte_locked;
using rectest::blocks_with;
using rectest::Copy;
using rectest::walk_blocks;

constexpr uint64_t kBase = StoreImpl::kLockBase;

// No lock byte of any block start is held, by anybody, and the copy's table is empty.
void expect_no_block_locked(Copy& c, const std::string& after) {
  SCOPED_TRACE(after);
  EXPECT_TRUE(c.store().lock_table().empty());
  for (const rectest::Block& k : walk_blocks(c.data_path()))
    EXPECT_FALSE(byte_locked(c.data_path(), k.position | kBase)) << "block at " << k.position;
}

int16_t rewrite(Copy& c, int32_t number, const std::string& text) {
  const int16_t r = c.select("TEST101", number);
  if (r != 0) return r;
  const std::vector<uint8_t> rec = rectest::packed("TEST101", number, text);
  return c.store().isam_rewrite_vrecord(0, rec.data(), static_cast<int32_t>(rec.size()));
}

int16_t erase(Copy& c, int32_t number) {
  const int16_t r = c.select("TEST101", number);
  if (r != 0) return r;
  return c.store().isam_delete_vrecord(0);
}

// Every path through the changes leaves no block lock behind: appends, reuse with and without a
// split tail, rewrites in place, grown over the free block behind, moved and split, deletes that
// merge, and an add that fails.
TEST(BlockLocks, NothingIsHeldAfterAnOperation) {
  TempDir dir;
  Copy a(dir, true);
  struct Step {
    const char* what;
    std::function<int16_t()> run;
    int16_t expected;
  };
  const std::vector<Step> steps = {
      {"add at the end", [&] { return a.add("TEST101", 1, std::string(300, 'a')); }, 0},
      {"add another", [&] { return a.add("TEST101", 2, "two"); }, 0},
      {"add a third", [&] { return a.add("TEST101", 3, "three"); }, 0},
      {"rewrite, same length", [&] { return rewrite(a, 2, "TWO"); }, 0},
      {"rewrite shorter, split", [&] { return rewrite(a, 1, "short"); }, 0},
      {"rewrite longer, grown over the tail", [&] { return rewrite(a, 1, std::string(90, 'g')); },
       0},
      {"rewrite longer, moved", [&] { return rewrite(a, 2, std::string(500, 'm')); }, 0},
      {"add, reusing with a split", [&] { return a.add("TEST101", 4, "four"); }, 0},
      {"delete", [&] { return erase(a, 3); }, 0},
      {"add of a duplicate fails", [&] { return a.add("TEST101", 4, "again"); }, kDuplicateKey},
      {"delete the first", [&] { return erase(a, 1); }, 0},
      {"delete the moved one", [&] { return erase(a, 2); }, 0},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(s.run(), s.expected) << s.what;
    expect_no_block_locked(a, s.what);
  }
  rectest::expect_trees_sound(a.store());
}

// Two copies change the same class at random; between any two operations no block start is
// locked.
TEST(BlockLocks, NothingIsHeldBetweenTheOperationsOfTwoCopies) {
  TempDir dir;
  Copy a(dir, true);
  Copy b(dir, false);
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  std::vector<int32_t> numbers;
  int32_t next = 1;
  for (int step = 0; step < 200; ++step) {
    Copy& c = pick(2) == 0 ? a : b;
    const std::string text(5 + pick(300), static_cast<char>('a' + pick(26)));
    const uint32_t what = numbers.empty() ? 0 : pick(3);
    const size_t at = numbers.empty() ? 0 : pick(static_cast<uint32_t>(numbers.size()));
    if (what == 0) {
      ASSERT_EQ(c.add("TEST101", next, text), 0);
      numbers.push_back(next++);
    } else if (what == 1) {
      ASSERT_EQ(rewrite(c, numbers[at], text), 0);
    } else {
      ASSERT_EQ(erase(c, numbers[at]), 0);
      numbers.erase(numbers.begin() + static_cast<ptrdiff_t>(at));
    }
    expect_no_block_locked(a, "step " + std::to_string(step));
    EXPECT_TRUE(b.store().lock_table().empty());
  }
  rectest::expect_trees_sound(a.store());
  EXPECT_EQ(a.numbers("TEST101"), numbers);
}

// A copy stopped between taking a free block and writing its record into it holds the block:
// another copy releasing the block in front does not merge it, and once the first copy's add
// ends the block is its record's, unlocked.
TEST(BlockLocks, ABlockAnotherCopyIsAllocatingIsPassedOver) {
  TempDir dir;
  Copy a(dir, true);
  Copy b(dir, false);
  for (int32_t n = 1; n <= 3; ++n) ASSERT_EQ(a.add("TEST101", n, "question"), 0);
  const auto blocks = blocks_with(walk_blocks(a.data_path()), blk::kActive);
  ASSERT_EQ(blocks.size(), 3u);
  ASSERT_EQ(erase(a, 2), 0);
  ASSERT_EQ(b.select("TEST101", 1), 0);
  bool stopped = false;
  a.env().fail_write = [&](int fd, uint64_t at, size_t) {
    if (fd != a.data_fd() || at != blocks[1].position || stopped) return false;
    stopped = true;
    EXPECT_TRUE(byte_locked(a.data_path(), blocks[1].position | kBase));
    // The block is still marked free, right behind the question b deletes.
    EXPECT_EQ(b.store().isam_delete_vrecord(0), 0);
    return false;
  };
  ASSERT_EQ(a.add("TEST101", 4, "question"), 0);
  a.env().fail_write = nullptr;
  ASSERT_TRUE(stopped);
  EXPECT_EQ(a.store().slot(0).current_position, blocks[1].position);
  const auto after = walk_blocks(a.data_path());
  ASSERT_EQ(blocks_with(after, blk::kFree).size(), 1u);
  EXPECT_EQ(blocks_with(after, blk::kFree)[0].position, blocks[0].position);
  EXPECT_EQ(blocks_with(after, blk::kFree)[0].total, blocks[0].total);  // not merged
  expect_no_block_locked(a, "the add");
  EXPECT_EQ(a.numbers("TEST101"), (std::vector<int32_t>{3, 4}));
  rectest::expect_trees_sound(a.store());
}

}  // namespace
}  // namespace store
