/*
 * Builds small index images in memory whose positions and keys can be worked out by hand.
 * put_node() writes into the image, while the header values stay in members until bytes() joins
 * the two in a copy. two_leaves() and one_line() set entry_count and first_leaf themselves,
 * because put_node() does not touch them.
 */
#include "store/tests/hand_tree_helpers.h"

#include <algorithm>

namespace store::handtest {
namespace {

void le16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Key key(uint8_t last) {
  Key k{};
  k[11] = last;
  return k;
}

Key top_key() {
  Key k;
  k.fill(0xFF);
  return k;
}

HandTree::HandTree(int nodes)
    : logical_end(node(nodes) - 1), root_node(node(0)), image(node(nodes), 0) {}

// Node i must lie within the image. Entries of 16 bytes from offset 18 leave room for five in a
// leaf, whose high key starts at offset 102, and for six in a non-leaf node (96 of 110 bytes).
void HandTree::put_node(int i, bool leaf, uint32_t right, uint32_t left,
                        const std::vector<std::pair<uint32_t, Key>>& entries, const Key& high) {
  const size_t at = node(i);
  std::fill(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + 128), 0);
  le32(image, at + 0, right);
  le32(image, at + 4, left);
  le16(image, at + 8, static_cast<uint16_t>(entries.size()));
  le16(image, at + 10, static_cast<uint16_t>(entries.size() * 16));
  image[at + 17] = leaf ? 1 : 0;
  size_t e = at + 18;
  for (const auto& [position, k] : entries) {
    le32(image, e, position);
    std::copy(k.begin(), k.end(), image.begin() + static_cast<long>(e + 4));
    e += 16;
  }
  if (leaf) std::copy(high.begin(), high.end(), image.begin() + static_cast<long>(at + 18 + 84));
}

std::vector<uint8_t> HandTree::bytes() const {
  // Patching a copy lets a caller change a header member and call bytes() again.
  std::vector<uint8_t> b = image;
  le32(b, 8, logical_end);
  le32(b, 24, entry_count);
  le32(b, 28, root_node);
  le16(b, 42, node_size);
  le16(b, 52, leaf_capacity);
  le16(b, 54, branch_capacity);
  le16(b, 66, key_length);
  le32(b, 72, first_leaf);
  le16(b, 94, leaf_entry_limit);
  return b;
}

HandTree two_leaves() {
  HandTree t(3);
  t.put_node(0, false, 0, 0, {{HandTree::node(1), key(20)}, {HandTree::node(2), top_key()}});
  t.put_node(1, true, HandTree::node(2), 0, {{1000, key(10)}, {1100, key(20)}}, key(20));
  t.put_node(2, true, 0, HandTree::node(1), {{1200, key(30)}});
  t.entry_count = 3;
  t.first_leaf = HandTree::node(1);
  return t;
}

HandTree one_line(int levels) {
  HandTree t(levels);
  // With levels 1 this loop writes nothing and node 0 is both root and leaf; levels must be at
  // least 1.
  for (int i = 0; i + 1 < levels; ++i)
    t.put_node(i, false, 0, 0, {{HandTree::node(i + 1), top_key()}});
  t.put_node(levels - 1, true, 0, 0, {{500, key(1)}});
  t.entry_count = 1;
  t.first_leaf = HandTree::node(levels - 1);
  return t;
}

}  // namespace store::handtest
