// A consistency check of one index tree, for tests and the admin tool.
//
// check_tree() walks the tree level by level from the root along the right links and lists
// what it finds wrong, each finding with the position of the node concerned (0 for the header)
// and a sentence. It checks: key order inside nodes; leaf high keys (above the leaf's keys,
// below the right neighbour's; all 0xFF in the rightmost leaf, and as the last key of the
// rightmost non-leaf node of each level); right links and, for leaves, left links both ways;
// parent bounds (every key under child i above entry i-1's key and not above entry i's);
// counts and capacities; node_member; entry_count against the leaf entries; first_leaf as the
// leftmost leaf; positions inside the file; and that no node is reached twice. Then every entry
// on the leaf chain from first_leaf is searched for from the root, down by the parent entries
// and right past high keys as the store's searches go: an entry that such a search does not
// reach is damage (the store's write orders never leave one; a split not yet posted is reached
// by moving right), reported once per leaf.
//
// A node that is on its level's chain but in no parent entry, with keys inside the bounds of
// the parent entry of the node before it, is what an add leaves when it stops between a split
// and the update of the parent: searches find its keys by moving right. It is reported as a
// kUnpostedSplit finding, not as damage. An entry_count that differs from the number of leaf
// entries is what an add or delete leaves when it stops between writing its leaf and counting
// the change (the count is updated last, under the header lock); it is a kCountDiffers finding.
// A leaf whose node_left names a node further left on its level, from which moving right leads
// to its true left neighbour, is what a leaf split leaves when it stops before updating its
// right neighbour's left link (the last step of a split); it is a kStaleLeftLink finding, and
// searches moving left correct it by moving right.
//
// A node whose seal (store/node.h) is set but does not match its bytes is a kStaleSeal finding:
// a copy that keeps bytes 12-15 as it found them changed the node, so the format allows it; but
// it is also what damage to a sealed node's bytes looks like when the node still parses, and
// the two cannot be told apart. A seal of 0 is no seal and no finding.
//
// The checker reads every node from the file through the host (never through the node pool)
// into its own buffer, takes no locks, and stops each walk at the first node it cannot trust,
// so any file content gives a finite list and no out-of-bounds read. A tree read raw from its
// file (store/raw_file_set.h) is checked through a read-only host over it, which can also list
// every node position the check read, so that the caller can judge where the nodes lie.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "store/raw_file_set.h"
#include "store/tree.h"

namespace store {

struct TreeFinding {
  // kMissedBySearch: damage, a leaf entry that a search from the root does not reach.
  enum Kind { kDamage, kUnpostedSplit, kCountDiffers, kStaleLeftLink, kStaleSeal, kMissedBySearch };
  Kind kind = kDamage;
  uint32_t position = 0;  // the node concerned; 0 for the header
  std::string what;
};

std::vector<TreeFinding> check_tree(TreeHost& host);
// The same for a tree read raw; `nodes_read`, when given, receives every node position read.
std::vector<TreeFinding> check_tree(const RawTree& tree, std::set<uint32_t>* nodes_read = nullptr);

// True when no finding is damage or a missed entry (unposted splits and a differing count are
// allowed).
bool tree_is_sound(const std::vector<TreeFinding>& findings);

}  // namespace store
