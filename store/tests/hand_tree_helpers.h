// Index files built byte by byte, for the tests of what reads files raw.
//
// A HandTree is a 128-byte file header followed by `nodes` nodes of 128 bytes with 12-byte
// unique keys (node i at 128 * (i + 1)), all zero until put_node() writes one. The header
// carries the capacities of that shape written out as numbers (branch 110, leaf 84, 32
// entries), logical_end at the end of the last node, the root at node 0 and no entries; the
// fields are plain members, written into the bytes by bytes().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace store::handtest {

using Key = std::array<uint8_t, 12>;

// Eleven zero bytes and `last`.
Key key(uint8_t last);
// All 0xFF: the high key of the rightmost node of a level.
Key top_key();

struct HandTree {
  explicit HandTree(int nodes);

  static constexpr uint32_t node(int i) { return 128u * static_cast<uint32_t>(i + 1); }

  // Writes node i: its links, its entries (child or record position, key) and, for a leaf,
  // its high key.
  void put_node(int i, bool leaf, uint32_t right, uint32_t left,
                const std::vector<std::pair<uint32_t, Key>>& entries, const Key& high = top_key());

  // The header fields written into the bytes, then the bytes.
  std::vector<uint8_t> bytes() const;

  uint32_t logical_end = 0;
  uint32_t root_node = 0;
  uint32_t first_leaf = 0;
  uint32_t entry_count = 0;
  uint16_t node_size = 128;
  uint16_t key_length = 12;
  uint16_t leaf_capacity = 84;
  uint16_t branch_capacity = 110;
  uint16_t leaf_entry_limit = 32;
  std::vector<uint8_t> image;  // header area and nodes
};

// Two leaves under a root: node 0 the root with entries (node 1, key 20) and (node 2, 0xFF);
// node 1 the leaf of records 1000 (key 10) and 1100 (key 20), high key 20; node 2 the leaf of
// record 1200 (key 30). entry_count 3, first_leaf node 1.
HandTree two_leaves();

// `levels` levels in a line: nodes 0 .. levels - 2 non-leaf nodes of one entry (the next node,
// key 0xFF), node levels - 1 a leaf of record 500 (key 1).
HandTree one_line(int levels);

}  // namespace store::handtest
