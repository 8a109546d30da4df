/*
 * Turns a raw node image into something a tree can search, and decides whether an image read from
 * a file may be used at all. The tree's parameters fix where each field and entry lies, so they
 * are checked before a view relies on them. An image is judged by validate_node() before its
 * counts drive any entry access, and node_search() then works through the view. A changed image is
 * sealed last, because the checksum covers its links, counts and entries.
 */
#include "store/node.h"

#include <cstring>

#include "store/crc32c.h"
#include "store/errors.h"

namespace store {

int compare_keys(const uint8_t* a, const uint8_t* b, size_t length) {
  return std::memcmp(a, b, length);
}

bool tree_params_valid(const TreeParams& p) {
  if (p.key_length == 0 || p.key_length > kMaxKeyLength) return false;
  // A duplicate key ends in its 4-byte record position, so a longer length is needed to leave room
  // for the key's own bytes.
  if (p.duplicates && p.key_length <= kPositionBytes) return false;
  // Must come before the subtraction, whose unsigned result would wrap to a huge area for a
  // smaller node.
  if (p.node_size <= kNodeKeyAreaOffset) return false;
  const size_t area = p.node_size - kNodeKeyAreaOffset;
  const size_t branch_entry = p.key_length + kPositionBytes;
  const size_t leaf_entry = p.duplicates ? p.key_length : branch_entry;
  // With unique 12-byte keys an entry takes 16 bytes, so a branch needs at least 48 and a leaf at
  // least 32.
  if (p.branch_capacity > area || p.branch_capacity < 3 * branch_entry) return false;
  if (static_cast<size_t>(p.leaf_capacity) + p.key_length > area) return false;
  if (p.leaf_capacity < 2 * leaf_entry) return false;
  if (p.leaf_entry_limit < 2 || entry_limit_for(p.node_size) < 3) return false;
  return true;
}

void NodeView::init(bool leaf) {
  std::memset(image_, 0, params_->node_size);
  image_[kNodeMemberOffset] = params_->member_number;
  image_[kNodeLeafOffset] = leaf ? 1 : 0;
}

size_t NodeView::entry_size() const {
  const size_t k = params_->key_length;
  return is_leaf() && params_->duplicates ? k : k + kPositionBytes;
}

size_t NodeView::capacity() const {
  return is_leaf() ? params_->leaf_capacity : params_->branch_capacity;
}

size_t NodeView::entry_limit() const {
  return is_leaf() ? params_->leaf_entry_limit : entry_limit_for(params_->node_size);
}

const uint8_t* NodeView::key(int i) const {
  const uint8_t* e = entry(i);
  return is_leaf() && params_->duplicates ? e : e + kPositionBytes;
}

uint32_t NodeView::record_position(int i) const {
  // Most significant byte first makes compare_keys() order equal keys by position: 1 (00 00 00 01)
  // sorts before 256 (00 00 01 00).
  if (params_->duplicates) return get_be32(key(i) + params_->key_length - kPositionBytes);
  return get_le32(entry(i));
}

const uint8_t* NodeView::high_key() const {
  if (is_leaf()) return key_area() + params_->leaf_capacity;
  const int n = entry_count();
  return n == 0 ? nullptr : key(n);
}

void NodeView::set_entries(const uint8_t* entries, size_t count) {
  const size_t bytes = count * entry_size();
  // The source may overlap this node's own key area, hence memmove. Bytes past the new entries
  // keep their old content, and the seal is not renewed here.
  if (bytes > 0) std::memmove(key_area(), entries, bytes);
  put_le16(image_ + kNodeEntryCountOffset, static_cast<uint16_t>(count));
  put_le16(image_ + kNodeBytesUsedOffset, static_cast<uint16_t>(bytes));
}

uint32_t node_checksum(const uint8_t* image, size_t node_size) {
  static constexpr uint8_t kZeros[4] = {0, 0, 0, 0};
  uint32_t c = 0xFFFFFFFFu;
  c = crc_update(c, image, kNodeReservedOffset);
  // Zeros stand in for the seal field, so the result is the same before and after sealing. For
  // 1024 bytes the pieces are 12, 4 and 1008.
  c = crc_update(c, kZeros, 4);
  c = crc_update(c, image + kNodeReservedOffset + 4, node_size - kNodeReservedOffset - 4);
  return c ^ 0xFFFFFFFFu;
}

void seal_node(uint8_t* image, size_t node_size) {
  put_le32(image + kNodeReservedOffset, node_checksum(image, node_size));
}

bool node_seal_matches(const uint8_t* image, size_t node_size) {
  const uint32_t stored = get_le32(image + kNodeReservedOffset);
  return stored != 0 && stored == node_checksum(image, node_size);
}

bool node_seal_broken(const uint8_t* image, size_t node_size) {
  const uint32_t stored = get_le32(image + kNodeReservedOffset);
  return stored != 0 && stored != node_checksum(image, node_size);
}

Error validate_node(const uint8_t* image, const TreeParams& params) {
  if (image[kNodeMemberOffset] != params.member_number) return kWrongNodeMember;
  const uint8_t leaf = image[kNodeLeafOffset];
  if (leaf > 1) return kDamagedNode;
  // The view only reads the image here; the cast lets it share the accessors.
  NodeView node(const_cast<uint8_t*>(image), params);
  const size_t count = node.entry_count();
  if (node.bytes_used() != count * node.entry_size()) return kDamagedNode;
  // Keeps a leaf's entries from running into the high key stored at its capacity.
  if (node.bytes_used() > node.capacity() || count > node.entry_limit()) return kDamagedNode;
  // Branches are made with entries and never lose them; an empty one (a zeroed node, say) has
  // nowhere to send a search.
  if (leaf == 0 && count == 0) return kDamagedNode;
  return kOk;
}

NodeSearchResult node_search(const NodeView& node, const uint8_t* key, SearchRule rule) {
  const size_t len = node.key_length();
  const int n = node.entry_count();
  NodeSearchResult r;
  if (node.is_leaf()) {
    if (compare_keys(key, node.high_key(), len) > 0) {
      r.kind = NodeSearchResult::kMoveRight;
      return r;
    }
    if (rule == SearchRule::kScan && n == 0 && node.right() != 0) {
      r.kind = NodeSearchResult::kMoveRight;
      return r;
    }
  } else if (n > 0 && compare_keys(key, node.key(n), len) > 0) {
    r.kind = NodeSearchResult::kMoveRight;
    return r;
  }
  if (n == 0) {
    r.kind = NodeSearchResult::kMissing;
    r.index = 0;
    return r;
  }

  int lo = 1;
  int hi = n;
  int found = 0;
  bool equal = false;
  // Entries before lo are below the key, and hi stays in range because it may be the answer. With
  // keys 10, 20 to 100 and a search for 45, mid 5 gives 1..5, mid 3 gives 4..5, and the scan finds
  // entry 5.
  while (hi - lo + 1 > 3) {
    const int mid = lo + (hi - lo) / 2;
    const int c = compare_keys(node.key(mid), key, len);
    if (c == 0) {
      found = mid;
      equal = true;
      break;
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (found == 0) {
    if (lo > hi) {
      r.kind = NodeSearchResult::kEmptyRange;
      return r;
    }
    for (int i = lo; i <= hi; ++i) {
      const int c = compare_keys(node.key(i), key, len);
      if (c >= 0) {
        found = i;
        equal = c == 0;
        break;
      }
    }
  }

  if (found != 0) {
    if (rule == SearchRule::kExact && !equal) {
      r.kind = NodeSearchResult::kMissing;
      r.index = found;
      return r;
    }
    r.kind = NodeSearchResult::kAt;
    r.index = found;
    r.equal = equal;
    return r;
  }
  // The key is above every entry yet, in a leaf, not above the high key, so only a scan goes on to
  // the neighbour.
  if (rule == SearchRule::kScan && node.right() != 0) {
    r.kind = NodeSearchResult::kMoveRight;
    return r;
  }
  r.kind = NodeSearchResult::kMissing;
  r.index = n + 1;
  return r;
}

}  // namespace store
