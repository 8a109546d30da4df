// Constants of the index trees in both files of a file set, shared by the store's tree code
// (store/node.h, store/tree.h), the code that creates the files and the raw reader
// (store/raw_file_set.h): the node header's offsets (the node image is drawn in store/node.h),
// the capacities a header holds for its node size and key, the level limit, and the layout of
// the data file's free-space index.
//
// Capacities, for a node of node_size bytes whose key area starts at byte 18, and keys of
// key_length bytes:
//   branch_capacity   node_size - 18: non-leaf entries fill the whole key area
//   leaf_capacity     duplicates: n = area / key_length entries, less one for the high key
//                     behind them: (n - 1) * key_length; unique keys: as many whole entries of
//                     key_length + 4 bytes as fit, less the high key's key_length bytes
//   entry limit       node_size / 4 entries in any node (leaf_entry_limit in the header)
//
// The free-space index of a variable-length data file has 256-byte nodes (128 when the store's
// nodes are smaller), each the image of a block (store/block_format.h) of 10 + node_size bytes.
// The file's first node_size bytes are its header node; the first block lies behind it. Space
// keys are 12 bytes, each field most significant byte first so that keys sort by size:
//   0  4  container_id   4  4  block_total   8  4  block position
#pragma once

#include <cstddef>
#include <cstdint>

namespace store {

inline constexpr size_t kNodeRightOffset = 0;
inline constexpr size_t kNodeLeftOffset = 4;
inline constexpr size_t kNodeEntryCountOffset = 8;
inline constexpr size_t kNodeBytesUsedOffset = 10;
inline constexpr size_t kNodeReservedOffset = 12;
inline constexpr size_t kNodeMemberOffset = 16;
inline constexpr size_t kNodeLeafOffset = 17;
inline constexpr size_t kNodeKeyAreaOffset = 18;
inline constexpr size_t kPositionBytes = 4;
inline constexpr size_t kMaxKeyLength = 255;

// A tree has at most 11 levels: at most 10 non-leaf nodes on the way from the root to a leaf.
inline constexpr int kMaxTreeLevels = 11;
inline constexpr int kMaxPathLength = kMaxTreeLevels - 1;

// 0 for a node too small to hold a key area.
constexpr uint32_t branch_capacity_for(uint32_t node_size) {
  return node_size > kNodeKeyAreaOffset ? node_size - static_cast<uint32_t>(kNodeKeyAreaOffset) : 0;
}

// 0 when the node holds no entry beside its high key (or key_length is 0).
constexpr uint32_t leaf_capacity_for(uint32_t node_size, uint32_t key_length, bool duplicates) {
  const uint32_t area = branch_capacity_for(node_size);
  if (area == 0 || key_length == 0) return 0;
  if (duplicates) {
    const uint32_t entries = area / key_length;
    return entries >= 1 ? (entries - 1) * key_length : 0;
  }
  const uint32_t entry = key_length + static_cast<uint32_t>(kPositionBytes);
  const uint32_t whole = area / entry * entry;
  return whole >= key_length ? whole - key_length : 0;
}

constexpr uint32_t entry_limit_for(uint32_t node_size) {
  return node_size / 4;
}

inline constexpr uint16_t kSpaceNodeSize = 256;
inline constexpr uint16_t kSpaceNodeSizeSmall = 128;
// The data file's node size for a store whose nodes are `store_node_size` bytes.
constexpr uint16_t space_node_size(uint32_t store_node_size) {
  return store_node_size >= kSpaceNodeSize ? kSpaceNodeSize : kSpaceNodeSizeSmall;
}
// Where a data file's first block lies for the node_size in its header; a file with another
// node_size is damaged, and is read from 256 on.
constexpr uint32_t first_block_position(uint32_t node_size) {
  return node_size == kSpaceNodeSizeSmall ? kSpaceNodeSizeSmall : kSpaceNodeSize;
}

inline constexpr size_t kSpaceKeyLength = 12;
inline constexpr size_t kSpaceKeyContainer = 0;
inline constexpr size_t kSpaceKeyTotal = 4;
inline constexpr size_t kSpaceKeyPosition = 8;

}  // namespace store
