/*
 * Tests the node format and the cache that holds nodes in memory. Node images are built by hand,
 * field by field, so that the view, validation, seal and search are checked against fixed offsets
 * and not against the store's own writer. Search and checksum are also compared with slow, plain
 * versions written here. The pool tests need no file: they pin positions, mark buffers clean or
 * dirty and watch whether the next pin finds the node cached.
 */
#include "store/node.h"

#include <gtest/gtest.h>

#include <vector>

#include "store/errors.h"
#include "store/node_pool.h"
#include "store/tests/tree_helpers.h"

namespace store {
namespace {

using testing::free_space_layout;
using testing::index_file_layout;
using testing::question_key;

// A question-index leaf built byte by byte: entries (100*n, key n) for the given numbers.
std::vector<uint8_t> hand_leaf(const std::vector<int>& numbers, uint32_t right = 0) {
  // Right link at 0, left link at 4, entry count at 8, bytes used at 10, seal at 12, member at 16,
  // leaf flag at 17, entries from 18. The seal stays 0 until a test calls seal_node.
  std::vector<uint8_t> image(512, 0);
  put_le32(&image[0], right);
  put_le16(&image[8], static_cast<uint16_t>(numbers.size()));
  // An entry is a 4-byte record position followed by a 12-byte key, so two entries use 32 bytes.
  put_le16(&image[10], static_cast<uint16_t>(numbers.size() * 16));
  image[17] = 1;
  size_t at = 18;
  for (int n : numbers) {
    put_le32(&image[at], static_cast<uint32_t>(100 * n));
    const auto k = question_key("TEST101", n);
    std::copy(k.begin(), k.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 4));
    at += 16;
  }
  // The high key follows the 468 bytes of entry room, at offset 486. All 0xFF puts it above the
  // question keys used here, so a search does not move right unless a test sets a lower one.
  std::fill(image.begin() + 18 + 468, image.begin() + 18 + 468 + 12, 0xFF);
  return image;
}

TEST(NodeLayout, ViewReadsTheFieldsWhereTheFormatPutsThem) {
  const TreeParams p = index_file_layout().params;
  std::vector<uint8_t> image = hand_leaf({3, 7}, 0x01020304);
  // The two links have eight different bytes between them, so swapped fields or a wrong byte order
  // cannot pass.
  put_le32(&image[4], 0x0A0B0C0D);
  NodeView v(image.data(), p);
  EXPECT_EQ(v.right(), 0x01020304u);
  EXPECT_EQ(v.left(), 0x0A0B0C0Du);
  EXPECT_EQ(v.entry_count(), 2);
  EXPECT_EQ(v.bytes_used(), 32);
  EXPECT_TRUE(v.is_leaf());
  EXPECT_EQ(v.entry_size(), 16u);
  EXPECT_EQ(v.record_position(2), 700u);
  // Entries count from 1: the second starts 16 bytes after offset 18, and its key lies behind the
  // 4-byte position.
  EXPECT_EQ(v.key(2), image.data() + 18 + 16 + 4);
  EXPECT_EQ(v.high_key(), image.data() + 18 + 468);
  EXPECT_EQ(validate_node(image.data(), p), kOk);
}

TEST(NodeLayout, DuplicatesLeafHoldsBareKeysWithTheirPositionLast) {
  const TreeParams p = free_space_layout().params;
  std::vector<uint8_t> image(256, 0);
  image[17] = 1;
  put_le16(&image[8], 1);
  put_le16(&image[10], 12);
  // There is no separate position field here, so the position is read back from the end of the key
  // and an entry takes 12 bytes, not 16.
  const auto k = testing::space_key(80, 0x00123456);
  std::copy(k.begin(), k.end(), image.begin() + 18);
  NodeView v(image.data(), p);
  EXPECT_EQ(v.entry_size(), 12u);
  EXPECT_EQ(v.key(1), image.data() + 18);
  EXPECT_EQ(v.record_position(1), 0x00123456u);
  EXPECT_EQ(validate_node(image.data(), p), kOk);
  image[17] = 0;  // as a non-leaf the 12 bytes are no whole entry
  EXPECT_EQ(validate_node(image.data(), p), kDamagedNode);
}

TEST(NodeLayout, ValidateRefusesImpossibleNodes) {
  const TreeParams p = index_file_layout().params;
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    int16_t expected;
  };
  // The count case claims 3 entries, 48 bytes, while bytes used still says 32.
  const Case cases[] = {
      {"other member", [](std::vector<uint8_t>& i) { i[16] = 1; }, kWrongNodeMember},
      {"leaf flag 2", [](std::vector<uint8_t>& i) { i[17] = 2; }, kDamagedNode},
      {"count without bytes", [](std::vector<uint8_t>& i) { put_le16(&i[8], 3); }, kDamagedNode},
      {"huge count and bytes",
       [](std::vector<uint8_t>& i) {
         // 4000 entries of 16 bytes are 64000, so count and bytes agree and only the limit on the
         // node's room can refuse them.
         put_le16(&i[8], 4000);
         put_le16(&i[10], 64000);
       },
       kDamagedNode},
      {"30 entries in a leaf",
       [](std::vector<uint8_t>& i) {
         // 30 entries need 480 bytes, more than the 468 before the high key; 29 entries, 464
         // bytes, are the most a leaf takes.
         put_le16(&i[8], 30);
         put_le16(&i[10], 480);
       },
       kDamagedNode},
      {"31 entries in a non-leaf",
       [](std::vector<uint8_t>& i) {
         // 496 bytes from offset 18 would end at 514, past the 512-byte node.
         i[17] = 0;
         put_le16(&i[8], 31);
         put_le16(&i[10], 496);
       },
       kDamagedNode},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = hand_leaf({1, 2});
    c.damage(image);
    EXPECT_EQ(validate_node(image.data(), p), c.expected) << c.name;
  }
  // The same 30 entries that are too many for a leaf fit a non-leaf, whose entries may run over
  // the place of a leaf's high key. Most of the keys are equal zeros, so validation does not
  // refuse equal keys.
  std::vector<uint8_t> full_branch = hand_leaf({});
  full_branch[17] = 0;
  put_le16(&full_branch[8], 30);
  put_le16(&full_branch[10], 480);
  EXPECT_EQ(validate_node(full_branch.data(), p), kOk);
}

TEST(NodeLayout, ParamsOfBothTreesAreValidAndBrokenOnesAreNot) {
  EXPECT_TRUE(tree_params_valid(index_file_layout().params));
  EXPECT_TRUE(tree_params_valid(free_space_layout().params));
  TreeParams p = index_file_layout().params;
  p.leaf_capacity = 490;  // high key would run past the node
  EXPECT_FALSE(tree_params_valid(p));
  p = index_file_layout().params;
  p.key_length = 0;
  EXPECT_FALSE(tree_params_valid(p));
  p = index_file_layout().params;
  // 18 + 495 is 513, one byte more than the node has.
  p.branch_capacity = 495;
  EXPECT_FALSE(tree_params_valid(p));
}

// The plain scan that node_search is measured against: the index, from 1, of the first key not
// below the wanted one, or the count plus 1 when all are below.
int linear_first_not_below(const NodeView& v, const uint8_t* key) {
  for (int i = 1; i <= v.entry_count(); ++i)
    if (compare_keys(v.key(i), key, 12) >= 0) return i;
  return v.entry_count() + 1;
}

// The seal is CRC-32C with bytes 12-15 taken as zero: 32 zero bytes give the published
// CRC-32C of 32 zeros whatever the seal bytes hold. Any other changed byte breaks the seal,
// and a zero seal never matches.
TEST(NodeSeal, CrcOverTheImageWithTheSealBytesAsZero) {
  std::vector<uint8_t> zeros(32, 0);
  EXPECT_EQ(node_checksum(zeros.data(), zeros.size()), 0x8A9136AAu);
  put_le32(&zeros[12], 0xDEADBEEF);
  EXPECT_EQ(node_checksum(zeros.data(), zeros.size()), 0x8A9136AAu);

  std::vector<uint8_t> image = hand_leaf({1, 2, 3, 4, 5});
  EXPECT_FALSE(node_seal_matches(image.data(), image.size()));
  seal_node(image.data(), image.size());
  EXPECT_TRUE(node_seal_matches(image.data(), image.size()));
  // A byte of the right link, the count, the seal itself, the third entry's key and the unused
  // tail: the seal covers the whole image, not just the bytes in use.
  for (size_t i : {size_t{0}, size_t{9}, size_t{13}, size_t{18 + 16 * 2 + 7}, size_t{511}}) {
    std::vector<uint8_t> changed = image;
    changed[i] ^= 0x10;
    EXPECT_FALSE(node_seal_matches(changed.data(), changed.size())) << i;
  }
}

// Whichever way the checksum is computed on this processor (eight bytes at a time by the CRC
// instruction, or by tables), it agrees with the bit-at-a-time definition on every node size
// the files use, an odd tail included, and on bytes that are not zero.
TEST(NodeSeal, AgreesWithTheBitwiseDefinition) {
  auto bitwise = [](const std::vector<uint8_t>& image) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < image.size(); ++i) {
      c ^= (i >= 12 && i < 16) ? 0u : image[i];
      // 0x82F63B78 is the CRC-32C polynomial with its bits reversed, which suits shifting right
      // with the low bit first.
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  // Taken eight bytes at a time, 21 leaves a tail of 5, 266 a tail of 2 and 512 none.
  for (size_t size : {size_t{21}, size_t{266}, size_t{512}}) {
    std::vector<uint8_t> image(size);
    // This pattern also puts non-zero bytes at 12-15, so a checksum that failed to skip the seal
    // would differ.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
    EXPECT_EQ(node_checksum(image.data(), size), bitwise(image)) << size;
  }
}

TEST(NodeSearch, HalvingAgreesWithAScanForEveryKeyAndGap) {
  const TreeParams p = index_file_layout().params;
  // 29 is the most entries a leaf holds, so the halving is tried on every fill but the empty one.
  for (int count = 1; count <= 29; ++count) {
    std::vector<int> numbers;
    for (int i = 1; i <= count; ++i) numbers.push_back(10 * i);
    std::vector<uint8_t> image = hand_leaf(numbers);
    NodeView v(image.data(), p);
    // Keys are 10 apart, so the probes fall below the first key, on keys, in the gaps and above
    // the last. With 3 keys, probe 15 gives index 2 and is not equal.
    for (int probe = 0; probe <= 10 * count + 10; ++probe) {
      const auto k = question_key("TEST101", probe);
      const int want = linear_first_not_below(v, k.data());
      const bool equal = probe % 10 == 0 && probe >= 10 && probe <= 10 * count;
      const NodeSearchResult d = node_search(v, k.data(), SearchRule::kDescend);
      if (want <= count) {
        ASSERT_EQ(d.kind, NodeSearchResult::kAt) << count << " " << probe;
        ASSERT_EQ(d.index, want) << count << " " << probe;
        ASSERT_EQ(d.equal, equal) << count << " " << probe;
      } else {
        // Being above the last key gives kMissing and not kMoveRight, because the leaf has no
        // right neighbour and its high key is all 0xFF.
        ASSERT_EQ(d.kind, NodeSearchResult::kMissing);
        ASSERT_EQ(d.index, count + 1);
      }
      const NodeSearchResult x = node_search(v, k.data(), SearchRule::kExact);
      if (equal) {
        ASSERT_EQ(x.kind, NodeSearchResult::kAt);
      } else {
        ASSERT_EQ(x.kind, NodeSearchResult::kMissing) << count << " " << probe;
        // In a gap the exact rule reports kMissing where descending reports kAt, but both give the
        // same index.
        ASSERT_EQ(x.index, want);
      }
    }
  }
}

TEST(NodeSearch, MoveRightRules) {
  const TreeParams p = index_file_layout().params;
  const auto k5 = question_key("TEST101", 5);
  const auto k50 = question_key("TEST101", 50);
  const auto k99 = question_key("TEST101", 99);

  // Keys 10 and 20, a high key of 40 and a right neighbour: 30 lies above the keys but within the
  // leaf's range, 50 beyond it.
  std::vector<uint8_t> leaf = hand_leaf({10, 20}, 4096);
  const auto high = question_key("TEST101", 40);
  std::copy(high.begin(), high.end(), leaf.begin() + 18 + 468);
  NodeView v(leaf.data(), p);
  // Above the high key: move right under every rule.
  for (SearchRule rule : {SearchRule::kDescend, SearchRule::kScan, SearchRule::kExact})
    EXPECT_EQ(node_search(v, k50.data(), rule).kind, NodeSearchResult::kMoveRight);
  // Above every key but not the high key: only the scan moves on.
  const auto k30 = question_key("TEST101", 30);
  EXPECT_EQ(node_search(v, k30.data(), SearchRule::kScan).kind, NodeSearchResult::kMoveRight);
  // Index 3 is the place after both entries, not an existing entry.
  EXPECT_EQ(node_search(v, k30.data(), SearchRule::kDescend).index, 3);
  EXPECT_EQ(node_search(v, k30.data(), SearchRule::kExact).index, 3);

  std::vector<uint8_t> empty = hand_leaf({}, 4096);
  NodeView e(empty.data(), p);
  EXPECT_EQ(node_search(e, k5.data(), SearchRule::kScan).kind, NodeSearchResult::kMoveRight);
  const NodeSearchResult d = node_search(e, k5.data(), SearchRule::kDescend);
  EXPECT_EQ(d.kind, NodeSearchResult::kMissing);
  // An empty leaf gives 0, not the count plus 1 as a filled one does, so the index alone must not
  // be taken as a place in the node.
  EXPECT_EQ(d.index, 0);

  // A non-leaf moves right above its last key and never past an equal one.
  std::vector<uint8_t> branch = hand_leaf({10, 99}, 8192);
  // The 0xFF bytes of the leaf's high key are still in the image, yet 100 moves right: for a
  // non-leaf the last key, 99, is the bound.
  branch[17] = 0;
  NodeView b(branch.data(), p);
  const auto k100 = question_key("TEST101", 100);
  EXPECT_EQ(node_search(b, k100.data(), SearchRule::kDescend).kind, NodeSearchResult::kMoveRight);
  const NodeSearchResult at = node_search(b, k99.data(), SearchRule::kDescend);
  EXPECT_EQ(at.kind, NodeSearchResult::kAt);
  EXPECT_EQ(at.index, 2);
  EXPECT_TRUE(at.equal);
}

TEST(NodePool, ReplacesTheLeastRecentlyUsedUnpinnedBuffer) {
  NodePool pool(3, 512);
  int s = -1;
  bool cached = true;
  for (uint32_t pos : {1024u, 1536u, 2048u}) {
    ASSERT_EQ(pool.pin(1, pos, &s, &cached), NodePool::PinStatus::kOk);
    EXPECT_FALSE(cached);
    pool.mark_clean(s);
    pool.unpin(s);
  }
  // Touch 1024 so that 1536 is the oldest.
  ASSERT_EQ(pool.pin(1, 1024, &s, &cached), NodePool::PinStatus::kOk);
  EXPECT_TRUE(cached);
  pool.unpin(s);
  // All three buffers are filled and unpinned, so this pin has to push one node out.
  ASSERT_EQ(pool.pin(1, 4096, &s, &cached), NodePool::PinStatus::kOk);
  pool.mark_clean(s);
  pool.unpin(s);
  // Three hits in three buffers prove that 1536 was the one replaced. Asking for 1536 itself would
  // be a miss and would push out another node.
  for (auto [pos, want] :
       {std::pair{1024u, true}, std::pair{2048u, true}, std::pair{4096u, true}}) {
    ASSERT_EQ(pool.pin(1, pos, &s, &cached), NodePool::PinStatus::kOk);
    EXPECT_EQ(cached, want) << pos;
    pool.unpin(s);
  }
  // The same position in another file is another node.
  ASSERT_EQ(pool.pin(2, 1024, &s, &cached), NodePool::PinStatus::kOk);
  EXPECT_FALSE(cached);
  pool.unpin(s);
}

TEST(NodePool, PinnedBuffersStayAndUnwrittenChangesNeverLinger) {
  NodePool pool(2, 512);
  int a = -1, b = -1, c = -1;
  bool cached = false;
  ASSERT_EQ(pool.pin(1, 1024, &a, &cached), NodePool::PinStatus::kOk);
  ASSERT_EQ(pool.pin(1, 1536, &b, &cached), NodePool::PinStatus::kOk);
  // With both buffers pinned there is nothing to replace, so the pool refuses instead of taking a
  // buffer still in use.
  EXPECT_EQ(pool.pin(1, 2048, &c, &cached), NodePool::PinStatus::kAllPinned);

  pool.mark_dirty(a);
  // The node is in the pool, but a second pin is refused while its changes are unwritten.
  EXPECT_EQ(pool.pin(1, 1024, &c, &cached), NodePool::PinStatus::kUnwrittenChanges);
  pool.unpin(a);  // let go unwritten: the image is dropped
  ASSERT_EQ(pool.pin(1, 1024, &a, &cached), NodePool::PinStatus::kOk);
  EXPECT_FALSE(cached);
  pool.mark_clean(a);
  pool.unpin(a);
  pool.unpin(b);

  // The image of 1024 is clean and unpinned here, so the miss that follows comes from forgetting
  // the file.
  pool.forget_file(1);
  ASSERT_EQ(pool.pin(1, 1024, &a, &cached), NodePool::PinStatus::kOk);
  EXPECT_FALSE(cached);
  pool.unpin(a);
}

}  // namespace
}  // namespace store
