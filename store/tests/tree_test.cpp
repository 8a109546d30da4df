/*
 * Drives the index tree through its public add, delete and search calls on an in-memory host, then
 * inspects the raw node bytes, the header fields, the recorded order of host calls and the
 * findings of the tree checker. Most fixtures number keys so that key n carries record position
 * 100 * n, which lets a lookup be checked by arithmetic. Further groups compare the tree with an
 * ordered map, fail host calls one at a time, let a second copy on the same file act in the middle
 * of an add, and damage nodes by hand. The exact offsets depend on the layouts given to each host.
 */
#include "store/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "store/errors.h"
#include "store/tests/tree_helpers.h"
#include "store/tree_check.h"

namespace store {
namespace {

using testing::add_question_keys;
using testing::free_space_layout;
using testing::index_file_layout;
using testing::InternalErrorStop;
using testing::KeyBytes;
using testing::MemoryHost;
using testing::question_key;
using testing::space_key;

// Position 0 stands for "nothing found": index_search zeroes the position first and fills in the
// key just on a hit, so after a miss the key stays all zero.
struct Found {
  uint32_t position = 0;
  KeyBytes key{};
};

// Expects kOk even when the key is absent, because a miss is no error for the tree; callers tell
// the two apart by the position.
Found search(MemoryHost& host, SearchKind kind, const KeyBytes& key) {
  Found f;
  EXPECT_EQ(index_search(host, kind, key.data(), f.key.data(), &f.position), kOk);
  return f;
}

uint32_t find(MemoryHost& host, const KeyBytes& key) {
  return search(host, SearchKind::kEqual, key).position;
}

// Meant to be streamed into an assertion, where it runs just when that assertion fails. The
// repeated check_tree call in those lines therefore costs nothing on a passing run.
std::string describe(const std::vector<TreeFinding>& findings) {
  std::string s;
  for (const TreeFinding& f : findings) s += std::to_string(f.position) + ": " + f.what + "\n";
  return s;
}

// Used on high keys: the rightmost node of a level carries 0xFF in every key byte, so no key can
// compare above it and a search there has no reason to move right.
bool is_ff(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0xFF; });
}

TEST(TreeAdd, FirstKeyMakesTheRootLeafBehindTheResourceArea) {
  MemoryHost host(index_file_layout());
  const KeyBytes k = question_key("TEST101", 1);
  ASSERT_EQ(index_add_key(host, k.data(), 0x11223344, false), kOk);

  EXPECT_EQ(host.file().root_node, 1024u);
  EXPECT_EQ(host.file().first_leaf, 1024u);
  EXPECT_EQ(host.file().entry_count, 1u);
  // logical_end is the last byte in use, not one past it: 1024 + 512 - 1 = 1535.
  EXPECT_EQ(host.file().logical_end, 1535u);
  const uint8_t* n = host.node_bytes(1024);
  // Expected node header: right link (bytes 0-3), left link (4-7), entry count 1 (8-9), bytes used
  // 16 (10-11), member number (16) and leaf flag 1 (17), the numbers being little-endian.
  const uint8_t head[18] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 1};
  // The comparison is done in two pieces because bytes 12-15 hold the seal, which depends on the
  // node's content and is checked by node_seal_matches instead.
  EXPECT_EQ(std::memcmp(n, head, 12), 0);
  EXPECT_EQ(std::memcmp(n + 16, head + 16, 2), 0);
  EXPECT_TRUE(node_seal_matches(n, 512));
  // A leaf entry without duplicates is the record position in little-endian, then the 12-byte key:
  // the class padded with zeros to 8 bytes and the number in big-endian, so that comparing bytes
  // also orders the numbers.
  const uint8_t entry[16] = {0x44, 0x33, 0x22, 0x11, 'T', 'E', 'S', 'T',
                             '1',  '0',  '1',  0,    0,   0,   0,   1};
  EXPECT_EQ(std::memcmp(n + 18, entry, 16), 0);
  // Offset 18 is where the key area starts and 468 is the leaf capacity; the high key sits right
  // behind that capacity, whatever the number of entries.
  EXPECT_TRUE(is_ff(n + 18 + 468, 12));
  EXPECT_TRUE(host.violations.empty());
}

// A leaf has 468 bytes for entries of 16 bytes, so 29 fit (464) and the 30th would need 480. The
// split gives the left node (30 + 1) / 2 = 15 entries and the new right node the other 15.
TEST(TreeAdd, ThirtiethKeySplitsTheLeafAndGrowsARoot) {
  MemoryHost host(index_file_layout());
  add_question_keys(host, 1, 29);
  EXPECT_EQ(host.file().logical_end, 1535u);
  EXPECT_EQ(get_le16(host.node_bytes(1024) + 8), 29);

  // Drops the events of the first 29 adds, so the order checks below see the splitting add alone.
  host.events.clear();
  add_question_keys(host, 30, 30);
  EXPECT_EQ(host.file().root_node, 2048u);
  EXPECT_EQ(host.file().first_leaf, 1024u);
  EXPECT_EQ(host.file().entry_count, 30u);
  // Three nodes now follow the resource area: 1024 + 3 * 512 - 1 = 2559.
  EXPECT_EQ(host.file().logical_end, 2559u);

  const uint8_t* root = host.node_bytes(2048);
  EXPECT_EQ(get_le32(root + 0), 0u);
  EXPECT_EQ(get_le32(root + 4), 0u);
  EXPECT_EQ(get_le16(root + 8), 2);
  EXPECT_EQ(get_le16(root + 10), 32);
  EXPECT_EQ(root[16], 0);
  EXPECT_EQ(root[17], 0);
  // A branch entry is a child position followed by the highest key allowed below that child. Entry
  // 1 fills bytes 18-33 with leaf 1024 and separator key 15; entry 2 starts at 34 with leaf 1536
  // and the all-0xFF key.
  EXPECT_EQ(get_le32(root + 18), 1024u);
  const KeyBytes k15 = question_key("TEST101", 15);
  EXPECT_EQ(std::memcmp(root + 22, k15.data(), 12), 0);
  EXPECT_EQ(get_le32(root + 34), 1536u);
  EXPECT_TRUE(is_ff(root + 38, 12));

  const uint8_t* left = host.node_bytes(1024);
  const uint8_t* right = host.node_bytes(1536);
  EXPECT_EQ(get_le32(left + 0), 1536u);
  EXPECT_EQ(get_le32(left + 4), 0u);
  EXPECT_EQ(get_le16(left + 8), 15);
  EXPECT_EQ(get_le16(left + 10), 240);
  // The left leaf's high key equals the separator posted in the root. A search for a key above it
  // moves right, which is how key 16 is found even before the root knows about the new leaf.
  EXPECT_EQ(std::memcmp(left + 18 + 468, k15.data(), 12), 0);
  EXPECT_EQ(get_le32(right + 0), 0u);
  EXPECT_EQ(get_le32(right + 4), 1024u);
  EXPECT_EQ(get_le16(right + 8), 15);
  EXPECT_EQ(get_le32(right + 18), 1600u);  // key 16's record position
  EXPECT_TRUE(is_ff(right + 18 + 468, 12));

  // New node before the split node, the root only while the header is locked.
  auto at = [&](const std::string& e) {
    // Gives the index of the first matching event, or events.size() when there is none, so an
    // event on the left of EXPECT_LT must really have been recorded for the check to hold.
    return std::find(host.events.begin(), host.events.end(), e) - host.events.begin();
  };
  // Leaf 1024 gets a right link to 1536, so 1536 must be complete in the file first. A stop
  // between the two writes then leaves a node nobody links to, not a link to a node without
  // content.
  EXPECT_LT(at("write 1536"), at("write 1024"));
  EXPECT_LT(at("write 1024"), at("write 2048"));
  // carry_up takes the header lock, lets the split node go and then allocates the root, so the
  // leaf is not kept locked while the root is built.
  EXPECT_LT(at("unlock 1024"), at("allocated 2048"));
  EXPECT_LT(at("allocated 2048"), at("write 2048"));
  // The header may name the new root once its image is written; in the opposite order another copy
  // could follow the header to a node that is not there yet.
  EXPECT_LT(at("write 2048"), at("set_root 2048"));
  EXPECT_TRUE(host.violations.empty());
  EXPECT_FALSE(host.holds_locks());
  EXPECT_TRUE(check_tree(host).empty()) << describe(check_tree(host));
}

// Each split of the rightmost leaf leaves 15 keys behind for good, so 15 * m ascending keys make m
// leaves. With 464 keys there are 30 leaves and the last holds 29; key 465 splits it and posts the
// 31st entry to a root with room for 30.
TEST(TreeAdd, AscendingKeysLeaveHalfFullLeavesAndNonLeafSplitsAtThe31stEntry) {
  MemoryHost host(index_file_layout());
  // 15 keys per leaf after each split: the root takes its 31st entry with the 31st leaf.
  add_question_keys(host, 1, 15 * 30 + 14);
  const uint32_t root = host.file().root_node;
  EXPECT_EQ(host.node_bytes(root)[17], 0);
  EXPECT_EQ(get_le16(host.node_bytes(root) + 8), 30);
  add_question_keys(host, 15 * 30 + 15, 15 * 30 + 15);
  const uint32_t new_root = host.file().root_node;
  ASSERT_NE(new_root, root);
  const uint8_t* r = host.node_bytes(new_root);
  EXPECT_EQ(get_le16(r + 8), 2);
  // The old root keeps its position and becomes the left child; the new root is a freshly
  // allocated node above it.
  EXPECT_EQ(get_le32(r + 18), root);
  // 31 entries are shared out as (31 + 1) / 2 = 16 on the left and 15 on the right.
  EXPECT_EQ(get_le16(host.node_bytes(root) + 8), 16);
  EXPECT_EQ(get_le16(host.node_bytes(get_le32(r + 34)) + 8), 15);
  EXPECT_TRUE(check_tree(host).empty()) << describe(check_tree(host));
  for (int n = 1; n <= 465; ++n) ASSERT_EQ(find(host, question_key("TEST101", n)), 100u * n) << n;
}

TEST(TreeAdd, ErrorsForExistingKeysAndPositionZero) {
  MemoryHost host(index_file_layout());
  add_question_keys(host, 1, 40);
  // A snapshot of the whole file, taken to prove that refused adds write nothing at all, neither
  // nodes nor header.
  const std::vector<uint8_t> before = host.file().bytes;
  const KeyBytes k7 = question_key("TEST101", 7);
  EXPECT_EQ(index_add_key(host, k7.data(), 9999, false), kDuplicateKey);
  // Position 0 is refused before the tree is looked at, so this error wins over kDuplicateKey
  // although key 7 exists, and the replace flag makes no difference.
  EXPECT_EQ(index_add_key(host, k7.data(), 0, false), kZeroRecordPosition);
  EXPECT_EQ(index_add_key(host, k7.data(), 0, true), kZeroRecordPosition);
  EXPECT_EQ(host.file().bytes, before);
  EXPECT_EQ(host.file().entry_count, 40u);

  ASSERT_EQ(index_add_key(host, k7.data(), 9999, true), kOk);
  EXPECT_EQ(find(host, k7), 9999u);
  // A replacement returns before the step that counts a new key, so the total stays the same.
  EXPECT_EQ(host.file().entry_count, 40u);
  // The entry's record position only, besides the seal of the node holding it.
  size_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    // Nodes start at 1024 and are 512 bytes long, so (i - 1024) % 512 is the offset inside a node;
    // offsets 12 to 15 are the seal, which is rewritten with each node write.
    const bool seal = i >= 1024 && (i - 1024) % 512 >= 12 && (i - 1024) % 512 < 16;
    changed += !seal && before[i] != host.file().bytes[i];
  }
  // The record position is four bytes wide, hence the bound. Here 700 (0x02BC) becomes 9999
  // (0x270F), which differs in two of them.
  EXPECT_LE(changed, 4u);
  EXPECT_FALSE(host.holds_locks());
}

TEST(TreeDelete, ErrorsAndExactRemoval) {
  MemoryHost host(index_file_layout());
  const KeyBytes k1 = question_key("TEST101", 1);
  EXPECT_EQ(index_delete_key(host, k1.data(), 100), kKeyNotFound);  // empty index
  add_question_keys(host, 1, 40);
  // Key 1 is stored with position 100. A delete must name the matching position too, so that a
  // caller with an outdated position cannot remove the entry of another record.
  EXPECT_EQ(index_delete_key(host, k1.data(), 101), kKeyOtherPosition);
  const KeyBytes k41 = question_key("TEST101", 41);
  EXPECT_EQ(index_delete_key(host, k41.data(), 4100), kKeyNotFound);
  EXPECT_EQ(host.file().entry_count, 40u);
  ASSERT_EQ(index_delete_key(host, k1.data(), 100), kOk);
  EXPECT_EQ(host.file().entry_count, 39u);
  EXPECT_EQ(find(host, k1), 0u);
  // With key 1 gone, the smallest key at or above it is key 2, at position 200.
  EXPECT_EQ(search(host, SearchKind::kGreaterOrEqual, k1).position, 200u);
  EXPECT_EQ(index_delete_key(host, k1.data(), 100), kKeyNotFound);
  EXPECT_FALSE(host.holds_locks());
  EXPECT_TRUE(check_tree(host).empty()) << describe(check_tree(host));
}

// In this layout the record position is the last four bytes of the key itself, so equal prefixes
// are told apart by position and a leaf entry is just the 12-byte key.
TEST(TreeDuplicates, EqualKeysAreOrderedByPositionAndDeletedOneByOne) {
  MemoryHost host(free_space_layout());
  // The caller's last 4 bytes are ignored: the tree writes the position there.
  const KeyBytes k = space_key(80, 0xDEADBEEF);
  ASSERT_EQ(index_add_key(host, k.data(), 700, false), kOk);
  ASSERT_EQ(index_add_key(host, k.data(), 300, false), kOk);
  // Same prefix and same position make the same full key, which is the one way to get a duplicate
  // in this layout.
  EXPECT_EQ(index_add_key(host, k.data(), 300, false), kDuplicateKey);
  EXPECT_EQ(host.file().root_node, 256u + 10u);  // first node block right behind the header
  const uint8_t* n = host.node_bytes(266);
  EXPECT_EQ(get_le16(n + 8), 2);
  EXPECT_EQ(get_le16(n + 10), 24);
  // Positions inside keys are big-endian, so byte order is number order: 300 comes first although
  // 700 was added earlier.
  EXPECT_EQ(get_be32(n + 18 + 8), 300u);
  EXPECT_EQ(get_be32(n + 18 + 12 + 8), 700u);
  EXPECT_EQ(get_le16(host.node_bytes(256)), 0xFBBF);

  const Found first = search(host, SearchKind::kGreaterOrEqual, space_key(80, 0));
  EXPECT_EQ(first.position, 300u);
  // The position is part of the key here, so a wrong one simply matches no entry;
  // kKeyOtherPosition belongs to the layout without duplicates.
  EXPECT_EQ(index_delete_key(host, k.data(), 999), kKeyNotFound);
  ASSERT_EQ(index_delete_key(host, k.data(), 700), kOk);
  EXPECT_EQ(search(host, SearchKind::kGreaterOrEqual, space_key(80, 0)).position, 300u);
  EXPECT_EQ(search(host, SearchKind::kGreater, space_key(80, 300)).position, 0u);
  EXPECT_EQ(host.file().entry_count, 1u);
}

TEST(TreeSearch, QuestionNumbersAndClassPrefixesInKeyOrder) {
  MemoryHost host(index_file_layout());
  struct Entry {
    const char* cls;
    int32_t number;
    uint32_t position;
  };
  const Entry entries[] = {{"TEST101", 256, 1}, {"TEST10", 10, 2},  {"TEST101", 2, 3},
                           {"TEST10", 2, 4},    {"TEST101", 10, 5}, {"TEST101", -1, 6},
                           {"AB", 1, 7},        {"ABC", 1, 8}};
  for (const Entry& e : entries) {
    const KeyBytes k = question_key(e.cls, e.number);
    ASSERT_EQ(index_add_key(host, k.data(), e.position, false), kOk);
  }
  // Keeps the 8 class bytes and fills the number with one byte value: 0x00 gives a lower bound for
  // the class, 0xFF an upper bound.
  auto prefix_key = [](const char* cls, uint8_t fill) {
    KeyBytes k = question_key(cls, 0);
    std::fill(k.begin() + 8, k.end(), fill);
    return k;
  };
  // Walking TEST101 forwards: 2, 10, 256, then -1 (sorted after all others).
  std::vector<uint32_t> order;
  Found f = search(host, SearchKind::kGreaterOrEqual, prefix_key("TEST101", 0));
  // Comparing 8 bytes takes in the terminating zero of the 7-letter name, so a longer class that
  // merely starts with the same letters would not match.
  while (f.position != 0 && std::memcmp(f.key.data(), "TEST101", 8) == 0) {
    order.push_back(f.position);
    // Passing the key just found back in with kGreater steps strictly forward, so the walk cannot
    // return the same entry twice.
    f = search(host, SearchKind::kGreater, f.key);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 5, 1, 6}));
  // TEST10 is its own class: its set ends before TEST101 begins.
  EXPECT_EQ(search(host, SearchKind::kGreaterOrEqual, prefix_key("TEST10", 0)).position, 4u);
  EXPECT_EQ(search(host, SearchKind::kLessOrEqual, prefix_key("TEST10", 0xFF)).position, 2u);
  // The number -1 is stored as four 0xFF bytes, so this upper bound is equal to that key itself
  // and kLessOrEqual returns it at position 6.
  EXPECT_EQ(search(host, SearchKind::kLessOrEqual, prefix_key("TEST101", 0xFF)).position, 6u);
  // Nothing in TEST101 lies below number 2, so the answer crosses into the class before it: TEST10
  // number 10, at position 2.
  EXPECT_EQ(search(host, SearchKind::kLess, question_key("TEST101", 2)).position, 2u);
  // Class AB does not hold ABC's questions.
  EXPECT_EQ(search(host, SearchKind::kLessOrEqual, prefix_key("AB", 0xFF)).position, 7u);
  EXPECT_EQ(search(host, SearchKind::kGreater, question_key("AB", 1)).position, 8u);
}

// Keys 1..90 in six leaves of 15; keys of the middle leaves 16..60 are then deleted.
class EmptiedLeaves : public ::testing::Test {
 protected:
  // Deleting does not merge or unlink nodes, so the leaves for 16-30, 31-45 and 46-60 stay in the
  // chain with zero entries and their old high keys.
  void SetUp() override {
    add_question_keys(host, 1, 90);
    for (int n = 16; n <= 60; ++n) {
      const KeyBytes k = question_key("TEST101", n);
      ASSERT_EQ(index_delete_key(host, k.data(), 100u * n), kOk);
    }
  }
  MemoryHost host{index_file_layout()};
};

TEST_F(EmptiedLeaves, SearchesSkipEmptyLeavesBothWays) {
  struct Case {
    SearchKind kind;
    int probe;
    int want;  // key number found, 0 for none
  };
  // Covers both reasons to walk. kGreater 15 matches the last entry of the first leaf and has to
  // go right across three empty leaves to 61; kLess 61 matches the first entry of its leaf and has
  // to go left across them to 15. Probes 90 and 1 run off the ends of the chain, where a zero link
  // means no result.
  const Case cases[] = {
      {SearchKind::kGreaterOrEqual, 16, 61}, {SearchKind::kGreaterOrEqual, 40, 61},
      {SearchKind::kGreater, 15, 61},        {SearchKind::kGreater, 30, 61},
      {SearchKind::kLessOrEqual, 60, 15},    {SearchKind::kLessOrEqual, 30, 15},
      {SearchKind::kLess, 61, 15},           {SearchKind::kLess, 45, 15},
      {SearchKind::kEqual, 30, 0},           {SearchKind::kEqual, 61, 61},
      {SearchKind::kGreater, 90, 0},         {SearchKind::kLess, 1, 0},
  };
  for (const Case& c : cases) {
    const Found f = search(host, c.kind, question_key("TEST101", c.probe));
    EXPECT_EQ(f.position, 100u * static_cast<uint32_t>(c.want))
        << static_cast<int>(c.kind) << " " << c.probe;
    // On a miss the key buffer is left untouched, so there is no key to compare.
    if (c.want != 0) {
      EXPECT_EQ(f.key, question_key("TEST101", c.want));
    }
  }
  EXPECT_TRUE(check_tree(host).empty()) << describe(check_tree(host));
}

TEST_F(EmptiedLeaves, DeletingEverythingKeepsTheNodesAndTheyFillAgain) {
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
    const KeyBytes k = question_key("TEST101", n);
    ASSERT_EQ(index_delete_key(host, k.data(), 100u * n), kOk);
  }
  for (int n = 61; n <= 90; ++n) {
    const KeyBytes k = question_key("TEST101", n);
    ASSERT_EQ(index_delete_key(host, k.data(), 100u * n), kOk);
  }
  const uint32_t root = host.file().root_node;
  const uint32_t end = host.file().logical_end;
  EXPECT_EQ(host.file().entry_count, 0u);
  // Visits the nodes by position, which works because they lie back to back from 1024 up to
  // logical_end. The root is skipped because it is a branch and keeps its entries.
  for (uint32_t leaf = 1024; leaf < end; leaf += 512) {
    if (leaf == root) continue;
    EXPECT_EQ(get_le16(host.node_bytes(leaf) + 8), 0) << leaf;
  }
  for (SearchKind kind : {SearchKind::kEqual, SearchKind::kGreaterOrEqual, SearchKind::kGreater,
                          SearchKind::kLessOrEqual, SearchKind::kLess})
    EXPECT_EQ(search(host, kind, question_key("TEST101", 45)).position, 0u);
  EXPECT_TRUE(check_tree(host).empty()) << describe(check_tree(host));

  // The emptied leaves kept their high keys, so each key goes back to the leaf it came from, 15 to
  // a leaf. Nothing splits, and the root and the file's end must stay put.
  add_question_keys(host, 1, 90);
  EXPECT_EQ(host.file().root_node, root);
  EXPECT_EQ(host.file().logical_end, end);
  EXPECT_EQ(host.file().entry_count, 90u);
  EXPECT_TRUE(check_tree(host).empty()) << describe(check_tree(host));
}

// Random adds and deletes against a model, checked by the checker and all five searches.
struct ModelCase {
  const char* name;
  bool duplicates;
  // A shared file makes the tree read nodes again and test them for half-written images, while an
  // exclusive one lets it trust a pooled image; the two take different paths through node loading.
  bool shared;
};

class RandomAgainstModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(RandomAgainstModel, TreeAgreesWithAnOrderedMap) {
  const ModelCase& mc = GetParam();
  MemoryHost host(mc.duplicates ? free_space_layout(mc.shared) : index_file_layout(mc.shared));
  std::map<KeyBytes, uint32_t> model;  // full key (with position for duplicates) -> position
  // A fixed seed makes each run produce the same sequence, so a failure can be repeated.
  std::mt19937 rng(20240611);
  auto make = [&](uint32_t a, uint32_t pos) {
    // Few distinct prefixes for duplicates so equal prefixes are common.
    return mc.duplicates ? space_key(a % 300, pos)
                         : question_key("TEST101", static_cast<int32_t>(a));
  };
  // Builds the key as the tree stores it: with duplicates, the last four bytes are replaced by the
  // position. The model has to be ordered by this full key to agree with the tree.
  auto full = [&](KeyBytes k, uint32_t pos) {
    if (mc.duplicates) put_be32(k.data() + 8, pos);
    return k;
  };

  for (int batch = 0; batch < 12; ++batch) {
    for (int op = 0; op < 400; ++op) {
      const uint32_t a = rng() % 2500;
      const uint32_t pos = 1 + rng() % 5000;
      const KeyBytes k = make(a, pos);
      const KeyBytes fk = full(k, pos);
      // The first four batches add without deleting, 1600 attempts, so the tree has grown and
      // split before deletes start; later about one operation in three is a delete.
      const bool del = batch >= 4 && rng() % 3 == 0;
      if (!del) {
        const auto it = model.find(fk);
        const int16_t e = index_add_key(host, k.data(), pos, false);
        ASSERT_EQ(e, it == model.end() ? kOk : kDuplicateKey);
        if (e == kOk) model[fk] = pos;
      } else if (!model.empty()) {
        // Takes the next existing key at or after the random one and wraps to the first at the
        // end, so each delete names a key that is present and must succeed.
        auto it = model.lower_bound(fk);
        if (it == model.end()) it = model.begin();
        ASSERT_EQ(index_delete_key(host, it->first.data(), it->second), kOk);
        model.erase(it);
      }
    }
    ASSERT_FALSE(host.holds_locks());
    ASSERT_TRUE(host.violations.empty()) << host.violations.front();
    const auto findings = check_tree(host);
    ASSERT_TRUE(findings.empty()) << describe(findings);
    ASSERT_EQ(host.file().entry_count, model.size());

    for (int probe = 0; probe < 200; ++probe) {
      // Probes reach up to 2599 while added numbers stop at 2499, so some searches in the layout
      // without duplicates lie beyond the largest key.
      const KeyBytes k = full(make(rng() % 2600, 0), rng() % 5000);
      auto ge = model.lower_bound(k);
      auto gt = model.upper_bound(k);
      // `ok` says whether the model has an answer; when it is false, `it` may be end() and must
      // not be dereferenced. A failed ASSERT here leaves the lambda, not the test.
      auto expect = [&](SearchKind kind, std::map<KeyBytes, uint32_t>::const_iterator it, bool ok) {
        const Found f = search(host, kind, k);
        if (!ok) {
          ASSERT_EQ(f.position, 0u) << static_cast<int>(kind);
        } else {
          ASSERT_EQ(f.key, it->first) << static_cast<int>(kind);
          ASSERT_EQ(f.position, it->second);
        }
      };
      expect(SearchKind::kEqual, ge, ge != model.end() && ge->first == k);
      expect(SearchKind::kGreaterOrEqual, ge, ge != model.end());
      expect(SearchKind::kGreater, gt, gt != model.end());
      // The arguments are evaluated before `ok` is looked at, and std::prev of begin() is
      // undefined, hence the guard that passes the iterator itself.
      expect(SearchKind::kLessOrEqual, gt == model.begin() ? gt : std::prev(gt),
             gt != model.begin());
      expect(SearchKind::kLess, ge == model.begin() ? ge : std::prev(ge), ge != model.begin());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Trees, RandomAgainstModel,
                         ::testing::Values(ModelCase{"IndexShared", false, true},
                                           ModelCase{"IndexExclusive", false, false},
                                           ModelCase{"FreeSpaceShared", true, true}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// Every call of an add that splits a leaf and grows a root, failed in turn: the add reports the
// failure, holds no lock afterwards, and leaves a tree that still finds every key it had.
TEST(TreeFaults, EveryFailedStepOfASplitReleasesItsLocksAndKeepsTheTreeReadable) {
  for (bool shared : {true, false}) {
    MemoryHost probe(index_file_layout(shared));
    add_question_keys(probe, 1, 29);
    probe.events.clear();
    std::vector<std::string> probe_steps;  // the steps a failure can be injected at
    // A dry run in which nothing fails: it lists the calls that consult the fail hook, in order,
    // so that a later run can pick one by its index.
    probe.fail = [&](const std::string& event) -> int16_t {
      probe_steps.push_back(event);
      return kOk;
    };
    add_question_keys(probe, 30, 30);
    probe.fail = nullptr;
    const size_t steps = probe.events.size();
    ASSERT_GT(steps, 10u);
    // The last three count the key, once it is in its leaf: a failure there leaves the count
    // lagging, and the add has taken effect.
    ASSERT_GE(probe_steps.size(), 3u);
    // Index of the first counting step. Failures below it must reach the caller, while those from
    // it on are dropped by the add.
    const size_t counting = probe_steps.size() - 3;
    ASSERT_EQ(std::vector<std::string>(probe_steps.begin() + static_cast<std::ptrdiff_t>(counting),
                                       probe_steps.end()),
              (std::vector<std::string>{"lock_header", "write_header", "unlock_header"}));

    for (size_t fail_at = 0; fail_at < steps; ++fail_at) {
      MemoryHost host(index_file_layout(shared));
      add_question_keys(host, 1, 29);
      const std::vector<uint8_t> leaf_before(host.node_bytes(1024), host.node_bytes(1024) + 512);
      size_t step = 0;
      std::string failed;
      host.fail = [&](const std::string& event) -> int16_t {
        // Fails exactly one call and lets the later ones through, so the unlocks on the error path
        // can do their work.
        if (step++ != fail_at) return kOk;
        failed = event;
        return event.rfind("write", 0) == 0 ? kShortWrite : kHeaderLockRefused;
      };
      const KeyBytes k30 = question_key("TEST101", 30);
      const int16_t e = index_add_key(host, k30.data(), 3000, false);
      host.fail = nullptr;
      SCOPED_TRACE((shared ? "shared, failing " : "exclusive, failing ") + failed);
      // An empty `failed` means fail_at lies beyond the last call that can fail, so nothing went
      // wrong and the add must succeed.
      if (failed.empty() || fail_at >= counting) {
        EXPECT_EQ(e, kOk);
      } else if (failed.rfind("unlock", 0) == 0) {
        EXPECT_EQ(e, kHeaderUnlockFailed);
      } else {
        EXPECT_NE(e, kOk);
      }
      EXPECT_FALSE(host.holds_locks());
      EXPECT_TRUE(host.violations.empty()) << host.violations.front();
      // Tells whether the new right leaf got as far as its write; before that, the old leaf must
      // not have been altered in the file.
      const bool split_written =
          std::find(host.events.begin(), host.events.end(), "write 1536") != host.events.end();
      if (!split_written && (failed == "allocate" || failed == "lock 1536")) {
        // No new node: the split node is as it was.
        EXPECT_EQ(std::vector<uint8_t>(host.node_bytes(1024), host.node_bytes(1024) + 512),
                  leaf_before);
      }
      // A fresh reader of the file, and this copy with its pool, both find every old key.
      MemoryHost reader(host.shared_file(), index_file_layout(true), 7);
      for (int n = 1; n <= 29; ++n) {
        ASSERT_EQ(find(reader, question_key("TEST101", n)), 100u * n) << n;
        ASSERT_EQ(find(host, question_key("TEST101", n)), 100u * n) << n;
      }
      // Key 30 may or may not be stored, depending on where the add stopped. What matters is that
      // the pool of the failed copy agrees with the file: a leftover changed image would make the
      // two answers differ.
      EXPECT_EQ(find(host, k30), find(reader, k30));
      // Two imperfections are acceptable after a stopped add: a split whose separator has not
      // reached the parent, and a count that lags. Searches cope with the first by moving right.
      for (const TreeFinding& f : check_tree(reader)) {
        const bool count_lag = f.what.find("entry_count") != std::string::npos;
        EXPECT_TRUE(f.kind == TreeFinding::kUnpostedSplit || count_lag) << f.what;
      }
    }
  }
}

TEST(TreeFaults, FailedDeleteStepsReleaseTheirLocks) {
  MemoryHost probe(index_file_layout());
  add_question_keys(probe, 1, 60);
  const KeyBytes k = question_key("TEST101", 33);
  probe.events.clear();
  size_t probe_steps = 0;
  probe.fail = [&](const std::string&) -> int16_t {
    ++probe_steps;
    return kOk;
  };
  ASSERT_EQ(index_delete_key(probe, k.data(), 3300), kOk);
  probe.fail = nullptr;
  // The last three steps count the delete once the key is out of its leaf: a failure there
  // leaves the count lagging, and the delete has taken effect.
  const size_t counting = probe_steps - 3;
  for (size_t fail_at = 0; fail_at < probe.events.size(); ++fail_at) {
    MemoryHost host(index_file_layout());
    add_question_keys(host, 1, 60);
    size_t step = 0;
    bool failed = false;
    host.fail = [&](const std::string&) -> int16_t {
      // Remembers that the chosen step was really reached, since fail_at can run past the last
      // call that consults the hook.
      failed = failed || step == fail_at;
      return step++ == fail_at ? kHeaderLockRefused : kOk;
    };
    const int16_t e = index_delete_key(host, k.data(), 3300);
    // An error is expected exactly when the injected failure came before the counting steps.
    EXPECT_EQ(e != kOk, failed && fail_at < counting) << fail_at;
    host.fail = nullptr;
    if (e == kOk) {
      EXPECT_EQ(find(host, k), 0u) << fail_at;
    }
    EXPECT_FALSE(host.holds_locks()) << fail_at;
    EXPECT_TRUE(host.violations.empty()) << fail_at;
  }
}

// A second copy on the same file that acts at a chosen moment of the first copy's add.
TEST(TreeConcurrency, MovingRightLocksTheNeighbourBeforeLettingGo) {
  // 29 keys fill the root leaf at 1024, so the next add to it, made by copy two, must split it.
  MemoryHost one(index_file_layout());
  add_question_keys(one, 1, 29);
  MemoryHost two(one.shared_file(), index_file_layout(), 2);
  bool done = false;
  // Just before copy one locks the leaf for key 100, copy two splits that leaf.
  one.before = [&](const std::string& event) {
    // By now copy one has finished its descent and settled on leaf 1024. The `done` flag keeps the
    // hook from acting again on a later lock of that leaf.
    if (event == "lock 1024" && !done) {
      done = true;
      add_question_keys(two, 30, 30);
    }
  };
  one.events.clear();
  const KeyBytes k = question_key("TEST101", 100);
  // After the other copy's split, leaf 1024 ends at key 15, so key 100 belongs in 1536 and copy
  // one has to move there under locks.
  ASSERT_EQ(index_add_key(one, k.data(), 10000, false), kOk);
  auto at = [&](const std::string& e) {
    return std::find(one.events.begin(), one.events.end(), e) - one.events.begin();
  };
  // A missing event would be reported as events.size(), so this makes sure the neighbour was
  // locked at all before its place in the order is compared.
  ASSERT_LT(at("lock 1536"), static_cast<std::ptrdiff_t>(one.events.size()));
  EXPECT_LT(at("lock 1024"), at("lock 1536"));
  // The neighbour is locked while the current leaf is still held, so no other copy can split it in
  // between and move the key's place again.
  EXPECT_LT(at("lock 1536"), at("unlock 1024"));
  EXPECT_LT(at("unlock 1024"), at("write 1536"));
  EXPECT_EQ(one.file().entry_count, 31u);
  EXPECT_TRUE(check_tree(one).empty()) << describe(check_tree(one));
  EXPECT_TRUE(one.violations.empty() && two.violations.empty());
}

TEST(TreeConcurrency, FirstRootMadeByAnotherCopyIsUsed) {
  MemoryHost one(index_file_layout());
  MemoryHost two(one.shared_file(), index_file_layout(), 2);
  bool done = false;
  one.before = [&](const std::string& event) {
    // Copy one has already read an empty header when it asks for this lock. It must look at the
    // root again once it holds the lock, or it would make a second root and lose key 5.
    if (event == "lock_header" && !done) {
      done = true;
      add_question_keys(two, 5, 5);
    }
  };
  const KeyBytes k = question_key("TEST101", 1);
  ASSERT_EQ(index_add_key(one, k.data(), 100, false), kOk);
  EXPECT_EQ(one.file().root_node, 1024u);
  EXPECT_EQ(one.file().logical_end, 1535u);  // one node only
  EXPECT_EQ(one.file().entry_count, 2u);
  EXPECT_TRUE(check_tree(one).empty()) << describe(check_tree(one));
}

TEST(TreeConcurrency, CarryingUpMovesRightWhenAnotherCopySplitTheParent) {
  // Copy one splits the last leaf; just before it locks the parent, copy two splits the full
  // root by adding keys at the far left, so the entry copy one needs has moved right.
  MemoryHost one(index_file_layout());
  add_question_keys(one, 1, 15 * 30 + 14);  // root full with 30 entries, last leaf with 14
  MemoryHost two(one.shared_file(), index_file_layout(), 2);
  const uint32_t old_root = one.file().root_node;
  bool done = false;
  one.before = [&](const std::string& event) {
    if (event == "lock " + std::to_string(old_root) && !done) {
      done = true;
      // The first leaf holds 15 keys. These 15 sort before them and bring it to 30, so the last
      // one splits that leaf, and its separator is the 31st entry of the root, which then splits
      // too.
      for (int n = 1; n <= 15; ++n) {
        const KeyBytes k = question_key("AAAA", n);
        ASSERT_EQ(index_add_key(two, k.data(), 50000u + n, false), kOk);
      }
    }
  };
  add_question_keys(one, 15 * 30 + 15, 15 * 30 + 30);
  // Confirms that the hook fired; without it the test could pass without the two copies ever
  // meeting.
  ASSERT_TRUE(done);
  EXPECT_NE(one.file().root_node, old_root);
  for (int n = 1; n <= 480; ++n) ASSERT_EQ(find(one, question_key("TEST101", n)), 100u * n) << n;
  EXPECT_TRUE(check_tree(one).empty()) << describe(check_tree(one));
  EXPECT_FALSE(one.holds_locks() || two.holds_locks());
}

TEST(TreeConcurrency, AddAfterARootSplitThatWasNeverPostedKeepsTheLeftPart) {
  // Copy one stops after splitting the root leaf, before making the new root. Copy two then
  // splits the new right leaf, reached from the root by moving right: the root it makes must
  // still lead to the keys of the old root.
  MemoryHost one(index_file_layout());
  add_question_keys(one, 1, 29);
  int header_locks = 0;  // the first is the split's allocation, the second the new root's
  // The separator is carried up after both halves are on disk, so refusing this lock stops the add
  // between the split and the new root.
  one.fail = [&](const std::string& event) -> int16_t {
    return event == "lock_header" && ++header_locks == 2 ? kHeaderLockRefused : kOk;
  };
  const KeyBytes k30 = question_key("TEST101", 30);
  // The add reports failure, yet key 30 is already in leaf 1536; the lookup loop at the end counts
  // on finding it.
  ASSERT_EQ(index_add_key(one, k30.data(), 3000, false), kHeaderLockRefused);
  ASSERT_EQ(one.file().root_node, 1024u);
  ASSERT_EQ(get_le32(one.node_bytes(1024)), 1536u);  // split written, never posted
  MemoryHost two(one.shared_file(), index_file_layout(), 2);
  // Leaf 1536 starts with keys 16-30 and takes up to key 44; key 45 splits it. The split node is
  // not the root, so the new root is built by walking the whole level from 1024, which keeps keys
  // 1-15 reachable.
  add_question_keys(two, 31, 200);
  EXPECT_NE(two.file().root_node, 1024u);
  for (int n = 1; n <= 200; ++n) ASSERT_EQ(find(two, question_key("TEST101", n)), 100u * n) << n;
  const auto findings = check_tree(two);
  for (const TreeFinding& f : findings)  // only the count the stopped add never made
    EXPECT_NE(f.what.find("entry_count"), std::string::npos) << f.what;
  EXPECT_FALSE(one.holds_locks() || two.holds_locks());
}

TEST(TreeDamage, BadNodesGiveErrorsOrTheInternalStop) {
  struct Case {
    const char* name;
    void (*damage)(MemoryHost&);
    int16_t error;    // expected error of a search, or 0 when the stop is expected
    int stop_number;  // expected internal error
  };
  const Case cases[] = {
      {"leaf of another member", [](MemoryHost& h) { h.node_bytes(1536)[16] = 3; },
       kWrongNodeMember, 0},
      {"huge counts",
       [](MemoryHost& h) {
         // The two values fit together in 16 bits: 65535 * 16 = 0xFFFF0, whose low half is 0xFFF0.
         // Checking one against the other in 16-bit arithmetic would let them pass, so the limits
         // of the node have to be tested as well.
         put_le16(h.node_bytes(1536) + 8, 0xFFFF);
         put_le16(h.node_bytes(1536) + 10, 0xFFF0);
       },
       kDamagedNode, 0},
      {"child at position 0",
       [](MemoryHost& h) {
         // Offset 34 is the child of the root's second entry, the one key 20 follows. Resealing
         // makes the node look properly written, so the search gets as far as the zero child.
         put_le32(h.node_bytes(2048) + 34, 0);
         h.reseal(2048);
       },
       0, kInternalSearchAtZero},
      {"a key changed with the seal left (a cut write)",
       [](MemoryHost& h) { h.node_bytes(2048)[40] ^= 0x01; }, kDamagedNode, 0},
      {"root past the end of the file", [](MemoryHost& h) { h.file().root_node = 900000; },
       kShortRead, 0},
  };
  for (const Case& c : cases) {
    MemoryHost host(index_file_layout());
    add_question_keys(host, 1, 30);
    c.damage(host);
    const KeyBytes k = question_key("TEST101", 20);
    // Starts at a value other than 0 to prove that the search resets it even when it fails.
    uint32_t position = 1;
    try {
      EXPECT_EQ(index_search(host, SearchKind::kEqual, k.data(), nullptr, &position), c.error)
          << c.name;
      EXPECT_EQ(position, 0u) << c.name;
      EXPECT_EQ(c.stop_number, 0) << c.name;
    } catch (const InternalErrorStop& s) {
      EXPECT_EQ(s.number, c.stop_number) << c.name;
    }
    // An add through the same damage gives up without holding locks.
    try {
      EXPECT_NE(index_add_key(host, k.data(), 77, false), kOk) << c.name;
    } catch (const InternalErrorStop& s) {
      // The zero child stops an add with a different number than a search. In the other cases -1
      // matches no stop, so an add that stops where an error is due fails the test.
      EXPECT_EQ(s.number, c.stop_number == 0 ? -1 : kInternalAddAtZero) << c.name;
    }
    EXPECT_FALSE(host.holds_locks()) << c.name;
  }
}

TEST(TreeDamage, ANodeThatIsItsOwnChildEndsTheDescent) {
  MemoryHost host(index_file_layout());
  add_question_keys(host, 1, 30);
  // Key 3 is not above separator 15, so each pass over the root picks entry 1 and comes back to
  // the same node.
  put_le32(host.node_bytes(2048) + 18, 2048);  // entry 1 of the root leads to the root
  host.reseal(2048);
  const KeyBytes k = question_key("TEST101", 3);
  uint32_t position = 0;
  // A search and a delete just count the levels they go down and return an error past the limit.
  // An add records its path in an array of fixed size, and running out of room there is an
  // internal stop.
  EXPECT_EQ(index_search(host, SearchKind::kEqual, k.data(), nullptr, &position), kDamagedNode);
  EXPECT_EQ(index_delete_key(host, k.data(), 300), kDamagedNode);
  try {
    (void)index_add_key(host, k.data(), 300, true);  // stops before it returns
    ADD_FAILURE() << "the add went on";
  } catch (const InternalErrorStop& s) {
    EXPECT_EQ(s.number, kInternalPathTooLong);
  }
  EXPECT_FALSE(host.holds_locks());
}

TEST(TreeDamage, AParentThatTurnsOutALeafStopsTheCarry) {
  MemoryHost host(index_file_layout());
  // 60 keys make four leaves of 15, and 14 more bring the last one to 29, so key 75 has to split
  // it and carry a separator to root 2048.
  add_question_keys(host, 1, 74);  // rightmost leaf full
  host.before = [&](const std::string& event) {
    if (event == "lock 2048") {
      // Sets the leaf flag after the descent has used this node as a branch. The new seal keeps it
      // from being turned away as a cut write, so the carry meets the wrong node type.
      host.node_bytes(2048)[17] = 1;
      host.reseal(2048);
    }
  };
  const KeyBytes k = question_key("TEST101", 75);
  try {
    (void)index_add_key(host, k.data(), 7500, false);  // stops before it returns
    ADD_FAILURE() << "the add went on";
  } catch (const InternalErrorStop& s) {
    EXPECT_EQ(s.number, kInternalParentIsLeaf);
  }
}

TEST(TreeDamage, ACycleOfRightLinksEndsTheWalk) {
  MemoryHost host(index_file_layout());
  add_question_keys(host, 1, 60);  // leaves 1024, 1536, 2560, 3072
  // Point the last leaf back at the first: a scan past the end would circle forever.
  uint32_t last = host.file().first_leaf;
  while (get_le32(host.node_bytes(last)) != 0) last = get_le32(host.node_bytes(last));
  put_le32(host.node_bytes(last), 1024);
  std::fill(host.node_bytes(last) + 18 + 468, host.node_bytes(last) + 18 + 480, 0x00);
  uint32_t position = 0;
  // Key 61 is above every stored key, so the descent follows the root's last entry into the
  // altered leaf.
  const KeyBytes k = question_key("TEST101", 61);
  EXPECT_EQ(index_search(host, SearchKind::kGreaterOrEqual, k.data(), nullptr, &position),
            kDamagedNode);
  EXPECT_FALSE(tree_is_sound(check_tree(host)));
}

}  // namespace
}  // namespace store
