// One node of an index tree: its byte layout, a view that reads and writes its fields and
// entries, the check run on every node read from a file, and the search inside one node.
//
// Node image, node_size bytes, little-endian numbers (the offsets in store/tree_format.h):
//
//   offset  width  field
//        0      4  node_right        right neighbour on the same level, 0 for the rightmost
//        4      4  node_left         leaves: left neighbour, 0 for the leftmost; others: 0
//        8      2  node_entry_count  number of entries
//       10      2  node_bytes_used   bytes of the key area taken by the entries
//       12      4  node_seal         CRC-32C of the image, see node_seal_matches()
//       16      1  node_member       member number of the index owning the node
//       17      1  node_leaf         1 = leaf, 0 = non-leaf
//       18      -  key area          entries packed from its start; in a leaf the high key
//                                    (key_length bytes) sits at key-area offset leaf_capacity
//
// Entry i (from 1) starts at key-area offset (i - 1) * entry size:
//   non-leaf node:                 child position (4, little-endian), key  -> key_length + 4
//   leaf, unique keys:             record position (4, little-endian), key -> key_length + 4
//   leaf, duplicates allowed:      key alone; its last 4 bytes are the record position,
//                                  most significant byte first             -> key_length
//
// A non-leaf node's high key is the key of its last entry. Keys compare as unsigned bytes.
//
// A NodeView does not own its image; the caller keeps node_size bytes alive behind it. Entry
// accessors trust the counts: call them only on images that passed validate_node() or were
// built through the view itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/byte_order.h"
#include "store/errors.h"
#include "store/tree_format.h"

namespace store {

// Shape of one tree, from its index header. `file_number` and `shared` say how node images
// are cached: the pool keys buffers by file number, and a shared file is read at every use.
struct TreeParams {
  uint16_t node_size = 0;
  uint16_t key_length = 0;
  uint16_t leaf_capacity = 0;
  uint16_t branch_capacity = 0;
  uint16_t leaf_entry_limit = 0;
  bool duplicates = false;
  uint8_t member_number = 0;
  int16_t file_number = 0;
  bool shared = false;
};

// True when the numbers describe a node the code can work in without running off its end:
// key length 1..255 (more than 4 with duplicates), leaf entries and high key inside the key
// area, room for at least two entries in a leaf and three in a non-leaf node.
bool tree_params_valid(const TreeParams& params);

// memcmp order over `length` bytes.
int compare_keys(const uint8_t* a, const uint8_t* b, size_t length);

class NodeView {
 public:
  NodeView(uint8_t* image, const TreeParams& params) : image_(image), params_(&params) {}

  // Clears the whole image and sets it up empty: no links, no entries, the given kind and
  // member. A leaf's high key is left as zeros; the caller sets it.
  void init(bool leaf);

  uint32_t right() const { return get_le32(image_ + kNodeRightOffset); }
  uint32_t left() const { return get_le32(image_ + kNodeLeftOffset); }
  uint16_t entry_count() const { return get_le16(image_ + kNodeEntryCountOffset); }
  uint16_t bytes_used() const { return get_le16(image_ + kNodeBytesUsedOffset); }
  uint8_t member() const { return image_[kNodeMemberOffset]; }
  bool is_leaf() const { return image_[kNodeLeafOffset] != 0; }
  void set_right(uint32_t v) { put_le32(image_ + kNodeRightOffset, v); }
  void set_left(uint32_t v) { put_le32(image_ + kNodeLeftOffset, v); }

  size_t key_length() const { return params_->key_length; }
  // Bytes per entry in this node.
  size_t entry_size() const;
  // Most bytes of entries the node may hold, and most entries.
  size_t capacity() const;
  size_t entry_limit() const;

  uint8_t* key_area() { return image_ + kNodeKeyAreaOffset; }
  const uint8_t* key_area() const { return image_ + kNodeKeyAreaOffset; }
  const uint8_t* entry(int i) const {
    return key_area() + static_cast<size_t>(i - 1) * entry_size();
  }
  uint8_t* entry(int i) { return key_area() + static_cast<size_t>(i - 1) * entry_size(); }
  const uint8_t* key(int i) const;
  // Child position of entry i of a non-leaf node (or the record position of a unique leaf).
  uint32_t child(int i) const { return get_le32(entry(i)); }
  void set_child(int i, uint32_t v) { put_le32(entry(i), v); }
  // Record position of leaf entry i, in either leaf layout.
  uint32_t record_position(int i) const;
  // Leaf: the stored high key. Non-leaf: the last entry's key, or nullptr when it has none.
  const uint8_t* high_key() const;
  uint8_t* leaf_high_key() { return key_area() + params_->leaf_capacity; }

  // Replaces the entries with `count` entries of `entry_size()` bytes from `entries`, which
  // the caller has checked against the key area (count * entry_size <= node_size - 18).
  void set_entries(const uint8_t* entries, size_t count);

 private:
  uint8_t* image_;
  const TreeParams* params_;
};

// Node seal. Every node this store writes carries in bytes 12-15 (little-endian) the CRC-32C
// (Castagnoli polynomial, reflected 0x82F63B78, initial value and final xor 0xFFFFFFFF) of its
// node_size bytes computed with bytes 12-15 taken as zero. The bytes mean nothing to the
// tree's logic: they let a reader that takes a node without its lock trust one read of it
// instead of two that agree. A stored 0 means "no seal" (nodes written by copies that leave
// the bytes zero, and the one image in 2^32 whose CRC is 0); such nodes, like torn reads, do
// not match and take the slow path. A nonzero seal that does not match an image read whole is
// a node whose write was cut (a kill stops a write at a page boundary, and a free-space node
// may cross one) or otherwise damaged: every read path refuses it (node_seal_broken).
uint32_t node_checksum(const uint8_t* image, size_t node_size);
// Stores the checksum of the image in its bytes 12-15.
void seal_node(uint8_t* image, size_t node_size);
// True when bytes 12-15 hold a nonzero seal equal to the image's checksum.
bool node_seal_matches(const uint8_t* image, size_t node_size);
// True when bytes 12-15 hold a nonzero seal that differs from the image's checksum.
bool node_seal_broken(const uint8_t* image, size_t node_size);

// Checks a node image read for the tree of `params`: 0 when its entries can be used;
// kWrongNodeMember (69) for another node_member; kDamagedNode when node_leaf is neither 0 nor
// 1 or the counts do not fit (bytes_used != entry_count * entry size, above the capacity, or
// more entries than the limit).
Error validate_node(const uint8_t* image, const TreeParams& params);

enum class SearchRule { kDescend, kScan, kExact };

struct NodeSearchResult {
  enum Kind { kAt, kMoveRight, kMissing, kEmptyRange };
  Kind kind = kMissing;
  int index = 0;       // kAt: the entry (1..count); kMissing: 0..count + 1
  bool equal = false;  // kAt: the entry's key equals the search key
};

// The search inside one node: the first entry whose key is not below `key`, found by halving
// the range to at most three entries and scanning those (an equal key met while halving ends
// the search), with the move-right answers of the B-link rules:
//   leaf and key above the high key                           -> move right
//   leaf, scan rule, no entries, a right neighbour            -> move right
//   non-leaf and key above its last key                       -> move right
//   no entries                                                -> not found at 0
//   first entry >= key at i: exact rule and not equal         -> not found at i; else at i
//   every key below: scan rule with a right neighbour         -> move right; else not found
//                                                                at count + 1
// kEmptyRange reports halving that ended with nothing left, which a sound node never does.
NodeSearchResult node_search(const NodeView& node, const uint8_t* key, SearchRule rule);

}  // namespace store
