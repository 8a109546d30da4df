#include "store/tree_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/errors.h"
#include "store/tests/file_set_helpers.h"
#include "store/tests/hand_tree_helpers.h"
#include "store/tests/tree_helpers.h"
#include "store/tree_format.h"

namespace store {
namespace {

using testing::add_question_keys;
using testing::index_file_layout;
using testing::InternalErrorStop;
using testing::KeyBytes;
using testing::MemoryHost;
using testing::question_key;

std::string describe(const std::vector<TreeFinding>& findings) {
  std::string s;
  for (const TreeFinding& f : findings)
    s += std::to_string(f.position) + (tree_is_sound({f}) ? " benign: " : " damage: ") + f.what +
         "\n";
  return s;
}

bool has(const std::vector<TreeFinding>& findings, uint32_t position, const std::string& text) {
  for (const TreeFinding& f : findings)
    if (!tree_is_sound({f}) && f.position == position && f.what.find(text) != std::string::npos)
      return true;
  return false;
}

// Keys 1..60 added in order: leaves 1024 (1..15), 1536 (16..30), 2560 (31..45), 3072 (46..60),
// root 2048 above them.
std::unique_ptr<MemoryHost> sixty_keys() {
  auto host = std::make_unique<MemoryHost>(index_file_layout());
  add_question_keys(*host, 1, 60);
  return host;
}

void put_key(MemoryHost& host, uint32_t node, size_t area_offset, int number) {
  const KeyBytes k = question_key("TEST101", number);
  std::copy(k.begin(), k.end(), host.node_bytes(node) + 18 + area_offset);
}

// An add or delete stopped between its leaf write and the count: reported, but not as damage.
TEST(TreeCheck, CountOffFromTheLeavesIsItsOwnKind) {
  for (uint32_t count : {59u, 61u, 0u}) {
    auto host = sixty_keys();
    host->file().entry_count = count;
    const auto findings = check_tree(*host);
    ASSERT_EQ(findings.size(), 1u) << describe(findings);
    EXPECT_EQ(findings[0].kind, TreeFinding::kCountDiffers);
    EXPECT_NE(findings[0].what.find("entry_count " + std::to_string(count)), std::string::npos);
    EXPECT_TRUE(tree_is_sound(findings));
  }
}

TEST(TreeCheck, SoundTreeHasNoFindings) {
  auto host = sixty_keys();
  ASSERT_EQ(host->file().root_node, 2048u);
  ASSERT_EQ(get_le32(host->node_bytes(1536)), 2560u);
  EXPECT_TRUE(check_tree(*host).empty()) << describe(check_tree(*host));
  MemoryHost empty(index_file_layout());
  EXPECT_TRUE(check_tree(empty).empty());
}

TEST(TreeCheck, EachKindOfDamageIsReportedAtItsNode) {
  struct Case {
    const char* name;
    void (*damage)(MemoryHost&);
    uint32_t position;
    const char* text;
  };
  const Case cases[] = {
      {"keys out of order", [](MemoryHost& h) { put_key(h, 1536, 4, 17); }, 1536,
       "is not above entry"},
      {"leaf high key below its keys", [](MemoryHost& h) { put_key(h, 1536, 468, 20); }, 1536,
       "above the leaf's high key"},
      {"rightmost high key not 0xFF", [](MemoryHost& h) { put_key(h, 3072, 468, 70); }, 3072,
       "rightmost"},
      // A link further left is what a stopped split leaves (a finding of its own); one to the
      // right never is.
      {"left link wrong", [](MemoryHost& h) { put_le32(h.node_bytes(2560) + 4, 3072); }, 2560,
       "node_left"},
      {"parent key below a child's keys", [](MemoryHost& h) { put_key(h, 2048, 16 + 4, 25); }, 1536,
       "above its parent entry's key"},
      // The same seen as readers see it: 26..30 are on the leaf chain, but a search for them goes
      // down to the leaf of 31..45.
      {"keys a search from the root misses", [](MemoryHost& h) { put_key(h, 2048, 16 + 4, 25); },
       1536, "5 of the leaf's 15 entries are not found by a search from the root"},
      // First key of the third leaf below the second leaf's high key.
      {"keys not above the left neighbour's", [](MemoryHost& h) { put_key(h, 2560, 4, 29); }, 2560,
       "not above the left neighbour"},
      {"other member", [](MemoryHost& h) { h.node_bytes(2560)[16] = 2; }, 2560, "node_member"},
      {"impossible counts", [](MemoryHost& h) { put_le16(h.node_bytes(1536) + 8, 999); }, 1536,
       "does not match"},
      {"first leaf wrong", [](MemoryHost& h) { h.file().first_leaf = 1536; }, 0, "first_leaf"},
      {"cycle of right links", [](MemoryHost& h) { put_le32(h.node_bytes(3072), 1536); }, 1536,
       "reached twice"},
      {"link beyond the file", [](MemoryHost& h) { put_le32(h.node_bytes(3072), 900000); }, 900000,
       "beyond the end"},
      {"child position 0", [](MemoryHost& h) { put_le32(h.node_bytes(2048) + 18 + 16, 0); }, 2048,
       "child position 0"},
      {"chain skips a leaf", [](MemoryHost& h) { put_le32(h.node_bytes(1536), 3072); }, 2560,
       "not on its level's chain"},
      {"a non-leaf among the leaves", [](MemoryHost& h) { h.node_bytes(2560)[17] = 0; }, 2560,
       "among nodes of the other kind"},
  };
  for (const Case& c : cases) {
    auto host = sixty_keys();
    c.damage(*host);
    const auto findings = check_tree(*host);
    EXPECT_FALSE(tree_is_sound(findings)) << c.name;
    EXPECT_TRUE(has(findings, c.position, c.text)) << c.name << "\n" << describe(findings);
  }
}

// An add that stops after its split is written and before the parent learns of it.
struct CrashCase {
  const char* name;
  int keys_before;  // keys 1..n in the tree first
  int key_added;
  std::string stop_at;  // the call that fails
  uint32_t unposted;    // the node only reachable by moving right
};

class CrashState : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashState, IsReportedAsBenignAndSearchesStillFindEveryKey) {
  const CrashCase& c = GetParam();
  MemoryHost host(index_file_layout());
  add_question_keys(host, 1, c.keys_before);
  // Ascending adds leave the rightmost leaf full, so key_added splits it.
  int header_locks = 0;
  host.fail = [&](const std::string& event) -> int16_t {
    if (c.stop_at == "new root" && event == "lock_header") {
      return ++header_locks == 2 ? kHeaderLockRefused : kOk;  // the first one allocates
    }
    return event == c.stop_at ? kHeaderLockRefused : kOk;
  };
  const KeyBytes k = question_key("TEST101", c.key_added);
  EXPECT_EQ(index_add_key(host, k.data(), 100u * c.key_added, false), kHeaderLockRefused);
  host.fail = nullptr;
  EXPECT_FALSE(host.holds_locks());

  const auto findings = check_tree(host);
  size_t benign = 0;
  for (const TreeFinding& f : findings) {
    if (f.kind == TreeFinding::kUnpostedSplit) {
      ++benign;
      EXPECT_EQ(f.position, c.unposted) << describe(findings);
    } else {
      // Besides the split, an interrupted add leaves only the key count it never made.
      EXPECT_EQ(f.kind, TreeFinding::kCountDiffers) << describe(findings);
    }
  }
  EXPECT_EQ(benign, 1u) << describe(findings);
  for (int n = 1; n <= c.keys_before; ++n) {
    const KeyBytes q = question_key("TEST101", n);
    uint32_t position = 0;
    ASSERT_EQ(index_search(host, SearchKind::kEqual, q.data(), nullptr, &position), kOk);
    ASSERT_EQ(position, 100u * n) << n;
  }
  uint32_t position = 0;
  ASSERT_EQ(index_search(host, SearchKind::kEqual, k.data(), nullptr, &position), kOk);
  EXPECT_EQ(position, 100u * c.key_added);
}

INSTANTIATE_TEST_SUITE_P(
    Tree, CrashState,
    ::testing::Values(
        // The root leaf split into 1024 and 1536; no root made.
        CrashCase{"RootLeaf", 29, 30, "new root", 1536},
        // The last leaf 3072 (46..60 plus 14 more) split into 3584; root 2048 not updated.
        CrashCase{"LeafUnderRoot", 74, 75, "lock 2048", 3584}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A leaf split stopped at its last step, before its right neighbour's left link names the new
// node: the link still names the split node. The check calls it a stale link, not damage, and a
// search moving left from the neighbour still finds the keys of the new node.
TEST(TreeCheck, SplitStoppedBeforeTheLeftLinkIsBenignAndBackwardSearchesFindEveryKey) {
  MemoryHost host(index_file_layout());
  auto add = [&](int n) {
    const KeyBytes k = question_key("TEST101", n);
    return index_add_key(host, k.data(), static_cast<uint32_t>(100 * n), false);
  };
  // Leaves 1024 (10..150), 1536 (160..300), 2560 (310..450), 3072 (460..600).
  for (int n = 10; n <= 600; n += 10) ASSERT_EQ(add(n), kOk);
  // Fourteen more keys fill 1536 up to 29 entries; the fifteenth splits it.
  for (int n = 161; n <= 187; n += 2) ASSERT_EQ(add(n), kOk);
  host.fail = [](const std::string& event) -> int16_t {
    return event == "lock 2560" ? kHeaderLockRefused : kOk;
  };
  EXPECT_EQ(add(189), kHeaderLockRefused);
  host.fail = nullptr;

  const auto findings = check_tree(host);
  EXPECT_TRUE(tree_is_sound(findings)) << describe(findings);
  bool stale = false;
  for (const TreeFinding& f : findings)
    stale |= f.kind == TreeFinding::kStaleLeftLink && f.position == 2560;
  EXPECT_TRUE(stale) << describe(findings);

  // Backwards from the first key of 2560: the last key of the new node, not of 1536.
  const KeyBytes from = question_key("TEST101", 310);
  KeyBytes found{};
  uint32_t position = 0;
  ASSERT_EQ(index_search(host, SearchKind::kLess, from.data(), found.data(), &position), kOk);
  EXPECT_EQ(position, 100u * 300);
  EXPECT_EQ(found, question_key("TEST101", 300));
}

// A tree read raw from a file written by hand: checked like any other, with every node the
// check read listed, to the level limit and no further.
TEST(TreeCheck, RawTreeFromAFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::set<uint32_t> nodes_read;
    uint32_t position;  // of the one finding, with `text`; none when `text` is empty
    std::string text;
  };
  std::vector<uint8_t> cut = handtest::two_leaves().bytes();
  cut.resize(500);
  std::set<uint32_t> line;  // the nodes of the first 11 levels of a line
  for (int i = 0; i < kMaxTreeLevels; ++i) line.insert(handtest::HandTree::node(i));
  const Case cases[] = {
      {"two leaves", handtest::two_leaves().bytes(), {128, 256, 384}, 0, ""},
      {"the file cut inside the last leaf", cut, {128, 256, 384}, 384, "node cannot be read"},
      {"as many levels as a tree may have", handtest::one_line(kMaxTreeLevels).bytes(), line, 0,
       ""},
      {"one level more", handtest::one_line(kMaxTreeLevels + 1).bytes(), line, 128u * 12,
       "the tree has more than 11 levels"},
  };
  filetest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("idx");
    filetest::write_file(path, c.bytes);
    RawFile file(*default_env(), path);
    ASSERT_TRUE(file.open());
    FileHeader header;
    ASSERT_EQ(file.read_header(&header), RawFile::HeaderRead::kRead);
    std::set<uint32_t> read;
    const auto findings = check_tree(RawTree(file, header), &read);
    if (c.text.empty()) {
      EXPECT_TRUE(findings.empty()) << describe(findings);
    } else {
      EXPECT_EQ(findings.size(), 1u) << describe(findings);
      EXPECT_TRUE(has(findings, c.position, c.text)) << describe(findings);
    }
    EXPECT_EQ(read, c.nodes_read);
  }
}

// Random damage of a sound tree: the checker, the searches, adds and deletes all end, without
// reading outside a node, and let every lock go.
TEST(GarbageNodes, NothingRunsAwayOrReadsPastANode) {
  std::mt19937 rng(77);
  for (int round = 0; round < 300; ++round) {
    MemoryHost host(index_file_layout(round % 2 == 0));
    add_question_keys(host, 1, 120);
    const uint32_t end = host.file().logical_end;
    const int flips = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < flips; ++i) {
      const uint32_t at = 1024 + rng() % (end + 1 - 1024);
      host.file().bytes[at] = static_cast<uint8_t>(rng());
    }
    if (round % 5 == 0) {  // whole garbage nodes, links included
      const uint32_t node = 1024 + 512 * (rng() % ((end + 1 - 1024) / 512));
      for (int i = 0; i < 512; ++i) host.node_bytes(node)[i] = static_cast<uint8_t>(rng());
    }
    (void)check_tree(host);
    for (int probe = 0; probe < 10; ++probe) {
      const KeyBytes k = question_key("TEST101", static_cast<int32_t>(rng() % 140));
      try {
        uint32_t position = 0;
        KeyBytes found{};
        for (SearchKind kind : {SearchKind::kEqual, SearchKind::kGreaterOrEqual,
                                SearchKind::kGreater, SearchKind::kLessOrEqual, SearchKind::kLess})
          (void)index_search(host, kind, k.data(), found.data(), &position);
        if (probe % 2 == 0) {
          (void)index_add_key(host, k.data(), 1 + rng() % 1000, probe % 4 == 0);
        } else {
          (void)index_delete_key(host, k.data(), 100 * (rng() % 140));
        }
      } catch (const InternalErrorStop&) {
        // A stop is a valid answer to a damaged file.
      }
      ASSERT_FALSE(host.holds_locks()) << round;
    }
  }
}

}  // namespace
}  // namespace store
