/*
 * Packs sorted entries into node images held in memory, leaves first, then level upon level of
 * parents until one node is left as the root. Each finished level passes up a list of child
 * positions and high keys, from which the next level's entries are made. Node numbers are indexes
 * into the images, so place() must answer for a right neighbour not yet built, and the same way
 * each time.
 */
#include "store/tree_build.h"

#include <algorithm>
#include <cstring>

#include "store/byte_order.h"
#include "store/internal/space_host.h"
#include "store/tree_format.h"

namespace store {

BuiltTree build_tree(const TreeParams& p, const std::vector<std::vector<uint8_t>>& entries,
                     const std::function<uint32_t(size_t)>& place) {
  BuiltTree t;
  t.entry_count = static_cast<uint32_t>(entries.size());
  // An empty tree has no nodes: root and first_leaf stay 0.
  if (entries.empty()) return t;
  const size_t kl = p.key_length;
  const size_t leaf_entry = p.duplicates ? kl : kl + kPositionBytes;
  const size_t per_leaf = std::min<size_t>(p.leaf_capacity / leaf_entry, p.leaf_entry_limit);
  const size_t per_branch =
      std::min<size_t>(p.branch_capacity / (kl + kPositionBytes), p.leaf_entry_limit);
  struct Child {
    uint32_t position;
    std::vector<uint8_t> high;
  };
  std::vector<Child> level;
  const std::vector<uint8_t> all_ff(kl, 0xFF);
  // Leaves.
  const size_t leaves = (entries.size() + per_leaf - 1) / per_leaf;
  const size_t first = t.images.size();
  for (size_t i = 0; i < leaves; ++i) {
    std::vector<uint8_t> img(p.node_size, 0);
    NodeView v(img.data(), p);
    v.init(true);
    const size_t from = i * per_leaf, to = std::min(entries.size(), from + per_leaf);
    std::vector<uint8_t> packed;
    for (size_t k = from; k < to; ++k)
      packed.insert(packed.end(), entries[k].begin(), entries[k].end());
    v.set_entries(packed.data(), to - from);
    const bool last = i + 1 == leaves;
    // The key is the last kl bytes of an entry; in a unique index the record position comes before
    // it.
    const std::vector<uint8_t>& high =
        last ? all_ff
             : std::vector<uint8_t>(entries[to - 1].end() - static_cast<long>(kl),
                                    entries[to - 1].end());
    std::memcpy(v.leaf_high_key(), high.data(), kl);
    if (i > 0) v.set_left(place(first + i - 1));
    if (!last) v.set_right(place(first + i + 1));
    t.images.push_back(std::move(img));
    level.push_back({place(first + i), high});
  }
  t.first_leaf = level.front().position;
  // A single leaf is itself the root. Otherwise per_branch must be at least 2, or the level never
  // shrinks.
  while (level.size() > 1) {
    std::vector<Child> above;
    const size_t base = t.images.size();
    const size_t count = (level.size() + per_branch - 1) / per_branch;
    for (size_t i = 0; i < count; ++i) {
      std::vector<uint8_t> img(p.node_size, 0);
      NodeView v(img.data(), p);
      v.init(false);
      const size_t from = i * per_branch, to = std::min(level.size(), from + per_branch);
      std::vector<uint8_t> packed;
      for (size_t k = from; k < to; ++k) {
        uint8_t pos[4];
        put_le32(pos, level[k].position);
        packed.insert(packed.end(), pos, pos + 4);
        packed.insert(packed.end(), level[k].high.begin(), level[k].high.end());
      }
      v.set_entries(packed.data(), to - from);
      if (i + 1 < count) v.set_right(place(base + i + 1));
      t.images.push_back(std::move(img));
      // The last child's high key bounds the whole node, so all 0xFF travels up the right edge to
      // the root.
      above.push_back({place(base + i), level[to - 1].high});
    }
    level = std::move(above);
  }
  t.root = level.front().position;
  // Sealing comes last because the seal must match the node's final bytes, links included.
  for (auto& img : t.images) seal_node(img.data(), p.node_size);
  return t;
}

std::vector<uint8_t> space_entry(uint32_t container_id, uint32_t total, uint32_t position) {
  const SpaceKey k = space_key(container_id, total, position);
  return {k.begin(), k.end()};
}

}  // namespace store
