// A whole index tree built at once from sorted entries, for the rebuilds of an index that
// throw its old nodes away (repair, and the store's rebuild of a torn free-space index).
//
// build_tree() packs full leaves left to right, then each level of non-leaf nodes over the one
// below, up to a single root; leaves get their high keys (all 0xFF in the rightmost) and both
// links, non-leaf nodes their right links, every node its seal. `place(i)` says where node i
// lies (nodes are numbered in the order they are built: the leaves first); the caller writes
// images[i] there. It never reads a file.
//
// REQUIRES: tree_params_valid(params); `entries` strictly ascending, each one leaf entry of the
// tree's layout (store/node.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "store/node.h"

namespace store {

struct BuiltTree {
  std::vector<std::vector<uint8_t>> images;  // node i's image, node_size bytes
  uint32_t root = 0, first_leaf = 0, entry_count = 0;
};

BuiltTree build_tree(const TreeParams& params, const std::vector<std::vector<uint8_t>>& entries,
                     const std::function<uint32_t(size_t)>& place);

// The leaf entry of the free-space index for a free block of `total` bytes at `position`.
std::vector<uint8_t> space_entry(uint32_t container_id, uint32_t total, uint32_t position);

}  // namespace store
