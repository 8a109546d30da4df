#include "store/tree_check.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "store/errors.h"

namespace store {
namespace {

using Key = std::array<uint8_t, kMaxKeyLength>;

// Where a node of the level being walked is expected, from its parent's entry.
struct Expected {
  uint32_t child = 0;
  bool has_lower = false;
  Key lower{};  // keys under the child are above this
  Key upper{};  // and not above this
};

class Checker {
 public:
  Checker(TreeHost& host, const TreeParams& params) : host_(host), params_(params) {}

  std::vector<TreeFinding> run();

 private:
  void damage(uint32_t position, std::string what) {
    findings_.push_back({TreeFinding::kDamage, position, std::move(what)});
  }
  int cmp(const uint8_t* a, const uint8_t* b) const {
    return compare_keys(a, b, params_.key_length);
  }
  bool all_ff(const uint8_t* k) const {
    return std::all_of(k, k + params_.key_length, [](uint8_t b) { return b == 0xFF; });
  }
  // Reads and checks the header fields of the node at `position`; false when its entries
  // cannot be trusted.
  bool load(uint32_t position);
  // Walks one level; returns false when the walk below must stop.
  bool walk_level(int level, const std::vector<Expected>& expected, std::vector<Expected>* below,
                  bool* leaf_level);
  // Reads the node at `position` into `image` for a descent: false when it lies outside the
  // file, cannot be read or holds more entries than fit.
  bool read_for_descent(uint32_t position, uint8_t* image);
  // True when a search for `key` (record `record`) from the root, going down by the parent
  // entries and right past a node's high key as the store's searches go, reaches a leaf that
  // holds that entry.
  bool descent_finds(const uint8_t* key, uint32_t record);
  // Every entry on the leaf chain from first_leaf must be found by a descent from the root.
  void check_descents();

  TreeHost& host_;
  TreeParams params_;
  std::vector<uint8_t> image_;
  std::set<uint32_t> visited_;
  std::vector<TreeFinding> findings_;
  uint64_t leaf_entries_ = 0;
};

bool Checker::load(uint32_t position) {
  const uint32_t end = host_.logical_end();
  if (static_cast<uint64_t>(position) + params_.node_size - 1 > end) {
    damage(position, "node lies beyond the end of the file");
    return false;
  }
  if (!visited_.insert(position).second) {
    damage(position, "node reached twice (a cycle or a node shared by two places)");
    return false;
  }
  const int16_t e = host_.read_node(position, image_.data());
  if (e != kOk) {
    damage(position, std::string("node cannot be read: ") + error_text(e));
    return false;
  }
  if (image_[kNodeMemberOffset] != params_.member_number) {
    damage(position, "node_member " + std::to_string(image_[kNodeMemberOffset]) +
                         " is not the index's member number");
    return false;
  }
  if (image_[kNodeLeafOffset] > 1) {
    damage(position, "node_leaf is neither 0 nor 1");
    return false;
  }
  if (get_le32(image_.data() + kNodeReservedOffset) != 0 &&
      !node_seal_matches(image_.data(), params_.node_size)) {
    findings_.push_back({TreeFinding::kStaleSeal, position,
                         "node_seal does not match the node's bytes (changed by a copy that keeps "
                         "no seals, or damaged)"});
  }
  NodeView v(image_.data(), params_);
  if (v.bytes_used() != v.entry_count() * v.entry_size()) {
    damage(position, "node_bytes_used " + std::to_string(v.bytes_used()) + " does not match " +
                         std::to_string(v.entry_count()) + " entries");
    return false;
  }
  if (v.bytes_used() > v.capacity() || v.entry_count() > v.entry_limit()) {
    damage(position, "node holds more entries than its capacity");
    return false;
  }
  return true;
}

bool Checker::walk_level(int level, const std::vector<Expected>& expected,
                         std::vector<Expected>* below, bool* leaf_level) {
  const std::string where = " (level " + std::to_string(level) + ")";
  size_t matched = 0;  // index in `expected` of the parent entry of the current stretch
  uint32_t position = expected.front().child;
  uint32_t previous = 0;
  bool has_previous_high = false;
  Key previous_high{};
  bool first = true;
  bool kind_known = false;
  std::set<uint32_t> on_level;  // nodes of this level's chain passed so far

  while (position != 0) {
    // Which parent entry does this node belong to?
    bool unposted = false;
    if (first) {
      matched = 0;
    } else {
      size_t j = matched + 1;
      while (j < expected.size() && expected[j].child != position) ++j;
      if (j < expected.size()) {
        for (size_t k = matched + 1; k < j; ++k)
          damage(expected[k].child, "parent entry's child is not on its level's chain" + where);
        matched = j;
      } else {
        unposted = true;
      }
    }
    if (!load(position)) return false;
    const size_t findings_before = findings_.size();
    NodeView v(image_.data(), params_);
    const Expected& bound = expected[matched];
    if (!kind_known) {
      *leaf_level = v.is_leaf();
      kind_known = true;
    } else if (v.is_leaf() != *leaf_level) {
      damage(position, "node is a " + std::string(v.is_leaf() ? "leaf" : "non-leaf") +
                           " among nodes of the other kind" + where);
      return false;
    }

    const int n = v.entry_count();
    for (int i = 2; i <= n; ++i) {
      if (cmp(v.key(i - 1), v.key(i)) >= 0)
        damage(position,
               "entry " + std::to_string(i) + " is not above entry " + std::to_string(i - 1));
    }
    const uint8_t* high = v.high_key();
    if (v.is_leaf()) {
      for (int i = 1; i <= n; ++i) {
        if (cmp(v.key(i), high) > 0)
          damage(position, "entry " + std::to_string(i) + " is above the leaf's high key");
      }
      if (v.left() != previous && on_level.count(v.left()) != 0) {
        findings_.push_back({TreeFinding::kStaleLeftLink, position,
                             "node_left " + std::to_string(v.left()) +
                                 " names a node further left "
                                 "than the left neighbour " +
                                 std::to_string(previous) +
                                 " (a split stopped before updating it)" + where});
      } else if (v.left() != previous) {
        damage(position, "node_left " + std::to_string(v.left()) + " is not the left neighbour " +
                             std::to_string(previous));
      }
    } else {
      if (n == 0) damage(position, "non-leaf node without entries");
      if (v.left() != 0) damage(position, "non-leaf node with a node_left");
    }
    for (int i = 1; i <= n; ++i) {
      if (cmp(v.key(i), bound.upper.data()) > 0)
        damage(position, "entry " + std::to_string(i) + " is above its parent entry's key");
      if (bound.has_lower && cmp(v.key(i), bound.lower.data()) <= 0)
        damage(position, "entry " + std::to_string(i) + " is not above the parent's previous key");
      if (has_previous_high && cmp(v.key(i), previous_high.data()) <= 0)
        damage(position,
               "entry " + std::to_string(i) + " is not above the left neighbour's high key");
    }
    if (high != nullptr) {
      if (v.is_leaf() && cmp(high, bound.upper.data()) > 0)
        damage(position, "leaf high key is above its parent entry's key");
      // A split lowers the split node's high key in the write that links the new node behind
      // it, and posting it gives the parent entry that very key; so a node followed by the next
      // parent entry's child (or by nothing) ends exactly at its own parent entry's key.
      const bool next_posted = v.right() == 0 || (matched + 1 < expected.size() &&
                                                  expected[matched + 1].child == v.right());
      if (next_posted && !unposted && cmp(high, bound.upper.data()) < 0)
        damage(position, "high key is below its parent entry's key with no split node behind it");
      if (has_previous_high && cmp(high, previous_high.data()) <= 0)
        damage(position, "high key is not above the left neighbour's high key");
    }
    if (v.right() == 0 && (high == nullptr || !all_ff(high)))
      damage(position, "rightmost node of its level has a high key other than all 0xFF");

    if (v.is_leaf()) {
      leaf_entries_ += static_cast<uint64_t>(n);
    } else {
      for (int i = 1; i <= n; ++i) {
        Expected e;
        e.child = v.child(i);
        if (i > 1) {
          e.has_lower = true;
          std::memcpy(e.lower.data(), v.key(i - 1), params_.key_length);
        } else if (has_previous_high) {
          e.has_lower = true;
          e.lower = previous_high;
        } else {
          e.has_lower = bound.has_lower;
          e.lower = bound.lower;
        }
        std::memcpy(e.upper.data(), v.key(i), params_.key_length);
        if (e.child == 0) {
          damage(position, "entry " + std::to_string(i) + " has child position 0");
        } else {
          below->push_back(e);
        }
      }
    }

    if (unposted) {
      if (findings_.size() == findings_before) {
        findings_.push_back(
            {TreeFinding::kUnpostedSplit, position,
             "split not yet posted to parent: reached only by moving right" + where});
      } else {
        damage(position, "node is in no parent entry and out of its neighbours' bounds" + where);
      }
    }

    has_previous_high = high != nullptr;
    if (high != nullptr) std::memcpy(previous_high.data(), high, params_.key_length);
    previous = position;
    on_level.insert(position);
    position = v.right();
    first = false;
  }
  for (size_t k = matched + 1; k < expected.size(); ++k)
    damage(expected[k].child, "parent entry's child is not on its level's chain" + where);
  return true;
}

bool Checker::read_for_descent(uint32_t position, uint8_t* image) {
  if (position == 0 ||
      static_cast<uint64_t>(position) + params_.node_size - 1 > host_.logical_end())
    return false;
  if (host_.read_node(position, image) != kOk) return false;
  NodeView v(image, params_);
  return v.bytes_used() == v.entry_count() * v.entry_size() && v.bytes_used() <= v.capacity() &&
         v.entry_count() <= v.entry_limit();
}

bool Checker::descent_finds(const uint8_t* key, uint32_t record) {
  std::vector<uint8_t> image(params_.node_size);
  // One search passes each node at most once; in a damaged tree it is cut short, since each
  // of its steps is repeated for every key.
  const size_t step_limit = std::min<size_t>(visited_.size() + 1, 256);
  uint32_t position = host_.root_node();
  for (size_t steps = 0; steps < step_limit; ++steps) {
    if (!read_for_descent(position, image.data())) return false;
    NodeView v(image.data(), params_);
    const int n = v.entry_count();
    if (v.is_leaf()) {
      for (int i = 1; i <= n; ++i) {
        if (cmp(v.key(i), key) == 0 && v.record_position(i) == record) return true;
      }
      const uint8_t* high = v.high_key();
      if (high == nullptr || cmp(key, high) <= 0 || v.right() == 0) return false;
      position = v.right();
      continue;
    }
    int i = 1;
    while (i <= n && cmp(v.key(i), key) < 0) ++i;
    position = i <= n ? v.child(i) : v.right();
    if (position == 0) return false;
  }
  return false;
}

void Checker::check_descents() {
  std::vector<uint8_t> image(params_.node_size);
  uint32_t position = host_.first_leaf();
  for (size_t steps = 0; position != 0 && steps < visited_.size(); ++steps) {
    if (!read_for_descent(position, image.data())) return;  // reported by the level walk
    NodeView v(image.data(), params_);
    if (!v.is_leaf()) return;
    int missing = 0, first_missing = 0;
    for (int i = 1; i <= v.entry_count(); ++i) {
      if (descent_finds(v.key(i), v.record_position(i))) continue;
      if (missing++ == 0) first_missing = i;
    }
    if (missing > 0)
      findings_.push_back({TreeFinding::kMissedBySearch, position,
                           std::to_string(missing) + " of the leaf's " +
                               std::to_string(v.entry_count()) +
                               " entries are not found by a search from the root (the first is "
                               "entry " +
                               std::to_string(first_missing) + ")"});
    position = v.right();
  }
}

std::vector<TreeFinding> Checker::run() {
  image_.assign(params_.node_size, 0);
  const int16_t e = host_.refresh_header();
  if (e != kOk) {
    damage(0, std::string("header cannot be read: ") + error_text(e));
    return findings_;
  }
  const uint32_t root = host_.root_node();
  const uint32_t count = host_.entry_count();
  if (root == 0) {
    if (count != 0) damage(0, "entry_count is " + std::to_string(count) + " in an empty tree");
    if (host_.first_leaf() != 0) damage(0, "first_leaf is set in an empty tree");
    return findings_;
  }

  std::vector<Expected> expected(1);
  expected[0].child = root;
  expected[0].upper.fill(0xFF);
  for (int level = 0;; ++level) {
    if (level >= kMaxTreeLevels) {
      damage(expected.front().child,
             "the tree has more than " + std::to_string(kMaxTreeLevels) + " levels");
      return findings_;
    }
    std::vector<Expected> below;
    bool leaf_level = false;
    if (!walk_level(level, expected, &below, &leaf_level)) return findings_;
    if (leaf_level) {
      if (host_.first_leaf() != expected.front().child)
        damage(0, "first_leaf " + std::to_string(host_.first_leaf()) +
                      " is not the leftmost leaf " + std::to_string(expected.front().child));
      if (leaf_entries_ != count)
        findings_.push_back({TreeFinding::kCountDiffers, 0,
                             "entry_count " + std::to_string(count) + " differs from the " +
                                 std::to_string(leaf_entries_) +
                                 " leaf entries (adds or deletes "
                                 "stopped between their leaf and the count)"});
      // The level walk judges each node against its parent entry; the searches themselves are
      // what readers rely on, so each key is looked for as they look for it, in a damaged tree
      // too, to tell which keys are lost to them.
      check_descents();
      return findings_;
    }
    if (below.empty()) return findings_;  // already reported: non-leaf nodes without children
    expected = std::move(below);
  }
}

// A raw tree as a read-only host. The checker reads nothing but the header fields and nodes,
// and runs no search, add or delete, the only callers of the rest.
class RawTreeHost : public TreeHost {
 public:
  RawTreeHost(const RawTree& tree, std::set<uint32_t>* nodes_read)
      : tree_(tree), nodes_read_(nodes_read) {}

  TreeParams params() override { return tree_.params(); }
  NodePool& pool() override {
    if (!pool_)
      pool_ = std::make_unique<NodePool>(3, std::max<size_t>(tree_.params().node_size, 1));
    return *pool_;
  }
  Error refresh_header() override { return kOk; }
  uint32_t root_node() override { return tree_.header().root_node; }
  uint32_t first_leaf() override { return tree_.header().first_leaf; }
  uint32_t entry_count() override { return tree_.header().entry_count; }
  uint32_t logical_end() override { return tree_.header().logical_end; }

  Error lock_header() override { return kReadOnly; }
  Error unlock_header() override { return kReadOnly; }
  void set_root(uint32_t, bool) override {}
  void add_entry_count(int32_t) override {}
  Error write_header() override { return kReadOnly; }

  Error read_node(uint32_t position, uint8_t* image) override {
    if (nodes_read_ != nullptr) nodes_read_->insert(position);
    return tree_.read_image(position, image) ? kOk : kShortRead;
  }
  Error write_node(uint32_t, const uint8_t*) override { return kReadOnly; }
  Error lock_node(uint32_t) override { return kReadOnly; }
  Error unlock_node(uint32_t) override { return kReadOnly; }
  Error allocate_node(bool, bool, uint32_t*) override { return kReadOnly; }
  // Only searches, adds and deletes stop the program; reaching this is a fault of the checker.
  [[noreturn]] void internal_error(int) override { std::abort(); }

 private:
  const RawTree& tree_;
  std::set<uint32_t>* nodes_read_;
  std::unique_ptr<NodePool> pool_;
};

}  // namespace

std::vector<TreeFinding> check_tree(TreeHost& host) {
  const TreeParams params = host.params();
  if (!tree_params_valid(params)) {
    return {
        {TreeFinding::kDamage, 0, "the header's tree parameters do not describe a usable node"}};
  }
  Checker checker(host, params);
  return checker.run();
}

std::vector<TreeFinding> check_tree(const RawTree& tree, std::set<uint32_t>* nodes_read) {
  RawTreeHost host(tree, nodes_read);
  return check_tree(host);
}

bool tree_is_sound(const std::vector<TreeFinding>& findings) {
  return std::none_of(findings.begin(), findings.end(), [](const TreeFinding& f) {
    return f.kind == TreeFinding::kDamage || f.kind == TreeFinding::kMissedBySearch;
  });
}

}  // namespace store
