#include "store/tree.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "store/errors.h"

namespace store {
namespace {

using Key = std::array<uint8_t, kMaxKeyLength>;

// The internal-error stop. A host's stop never returns; abort() backs that promise up.
[[noreturn]] void stop(TreeHost& host, int number) {
  host.internal_error(number);
  std::abort();
}

// Reads of a node without its lock before its image is given up as unsettled; after the first
// few, each waits a little longer (TreeHost::settle_pause), so that a writer stopped in the middle
// of its copy has time to finish: some 90 ms in all before a node is called torn for good.
constexpr int kSettledReadAttempts = 16;
constexpr int kQuickReadAttempts = 3;

// Keys strictly ascending, and in a leaf none above the high key: true of every node the tree
// writes (keys are unique, separators are keys that stayed below them). Entries lie
// entry_size() apart, so the keys are walked by that step from the first one instead of
// being found one by one (validate_node has checked that they all lie inside the key area).
bool keys_in_order(const NodeView& v) {
  const int count = v.entry_count();
  if (count == 0) return true;
  const size_t len = v.key_length();
  const size_t step = v.entry_size();
  const uint8_t* key = v.key(1);
  for (int i = 2; i <= count; ++i, key += step)
    if (compare_keys(key, key + step, len) >= 0) return false;
  return !(v.is_leaf() && compare_keys(key, v.high_key(), len) > 0);
}

// The node and header locks one operation holds. Every exit path lets them go: the success
// paths one by one with their results checked, the error paths through release_all() (or the
// destructor), whose own unlock failures are dropped in favour of the error being returned.
class HeldLocks {
 public:
  explicit HeldLocks(TreeHost& host) : host_(host) {}
  ~HeldLocks() { release_all(); }
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;

  Error lock_node(uint32_t position) {
    const Error e = host_.lock_node(position);
    if (e == kOk) nodes_.push_back(position);
    return e;
  }
  Error unlock_node(uint32_t position) {
    for (size_t i = nodes_.size(); i-- > 0;) {
      if (nodes_[i] == position) {
        nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    return host_.unlock_node(position);
  }
  Error lock_header() {
    const Error e = host_.lock_header();
    if (e == kOk) header_ = true;
    return e;
  }
  Error unlock_header() {
    header_ = false;
    return host_.unlock_header();
  }
  void release_all() {
    while (!nodes_.empty()) {
      const uint32_t position = nodes_.back();
      nodes_.pop_back();
      (void)host_.unlock_node(position);  // dropped: see the class comment
    }
    if (header_) {
      header_ = false;
      (void)host_.unlock_header();
    }
  }

 private:
  TreeHost& host_;
  std::vector<uint32_t> nodes_;
  bool header_ = false;
};

// A node image pinned in the pool for the time the tree works on it. Loading reads the file
// unless the pool's image may stand for it; writing checks the node first and marks the buffer
// clean; a buffer let go with unwritten changes is emptied by the pool.
class PinnedNode {
 public:
  PinnedNode(TreeHost& host, const TreeParams& params) : host_(&host), params_(&params) {}
  ~PinnedNode() { release(); }
  PinnedNode(const PinnedNode&) = delete;
  PinnedNode& operator=(const PinnedNode&) = delete;
  PinnedNode& operator=(PinnedNode&& other) noexcept {
    if (this != &other) {
      release();
      host_ = other.host_;
      params_ = other.params_;
      slot_ = std::exchange(other.slot_, -1);
      position_ = std::exchange(other.position_, 0);
    }
    return *this;
  }

  Error load(uint32_t position) {
    bool cached = false;
    const Error e = pin(position, &cached);
    if (e != kOk) return e;
    if (cached && !params_->shared) return kOk;
    uint8_t* image = host_->pool().image(slot_);
    // A buffer that holds the node as this copy last read and checked it, or wrote it, is
    // taken without new checks while the file's bytes are still those (as in load_unlocked).
    bool same = false;
    Error r = kOk;
    // Told in place in the mapping where it can be (see load_unlocked).
    if (cached && host_->node_unchanged(position, image).value_or(false)) return kOk;
    if (cached) {
      thread_local std::vector<uint8_t> now;
      now.resize(params_->node_size);
      r = host_->read_node(position, now.data());
      same = r == kOk && std::memcmp(image, now.data(), params_->node_size) == 0;
      if (r == kOk && !same) std::memcpy(image, now.data(), params_->node_size);
    } else {
      r = host_->read_node(position, image);
    }
    if (same) return kOk;
    if (r == kOk) r = validate_node(image, *params_);
    // Locked, nobody writes the node now: a broken seal is a write that was cut.
    if (r == kOk && node_seal_broken(image, params_->node_size)) r = kDamagedNode;
    if (r != kOk) {
      host_->pool().invalidate(slot_);
      release();
      return r;
    }
    host_->pool().mark_clean(slot_);
    return kOk;
  }

  // Loads a node this copy does not hold locked. Another copy may be writing it at this very
  // moment, and on Linux a pread that overlaps a pwrite of the same bytes can return the front
  // of one image and the back of the other: counts of one version over entries of another, a
  // key missing or doubled. A file opened shared is therefore read twice in a row, and the
  // image is taken only when both reads agree byte for byte and it passes the node checks with
  // its keys in order and no broken seal; else it is read again, at most kSettledReadAttempts
  // times. A node that never reads the same twice gives kNodeUnsettled; one that does but fails
  // its checks (the file is damaged, or a writer stalled in mid-copy for the whole time) gives
  // that error.
  // The common case needs one read: an image whose seal matches (see node.h) was written
  // whole by one write, and is taken at once when it passes the same checks. A buffer that
  // holds the node as this copy last read or wrote it passed them then: when the file's bytes
  // are still those, the image is taken without checking it again.
  Error load_unlocked(uint32_t position) {
    if (!params_->shared) return load(position);
    bool cached = false;
    const Error e = pin(position, &cached);
    if (e != kOk) return e;
    uint8_t* image = host_->pool().image(slot_);
    thread_local std::vector<uint8_t> again;
    again.resize(params_->node_size);
    // The first read goes to `again` when the buffer holds an image to compare with.
    bool first_read = cached;
    Error r = kNodeUnsettled;
    // The common case: the file still holds the buffer's image, told in place in the mapping
    // without copying the node out first. When it does not (or the mapping cannot tell), the
    // node is read and compared as below, which gives the same answer.
    if (cached && host_->node_unchanged(position, image).value_or(false)) return kOk;
    if (cached) {
      r = host_->read_node(position, again.data());
      if (r == kOk && std::memcmp(image, again.data(), params_->node_size) == 0) return kOk;
      if (r == kOk) std::memcpy(image, again.data(), params_->node_size);
    }
    for (int attempt = 0; attempt < kSettledReadAttempts; ++attempt) {
      if (attempt >= kQuickReadAttempts) host_->settle_pause(attempt - kQuickReadAttempts);
      if (!first_read) r = host_->read_node(position, image);
      first_read = false;
      if (r != kOk) break;  // a failed read is no race; retrying would hide it
      if (node_seal_matches(image, params_->node_size) && checked(image) == kOk) break;
      r = host_->read_node(position, again.data());
      if (r != kOk) break;
      if (std::memcmp(image, again.data(), params_->node_size) != 0) {
        r = kNodeUnsettled;
        continue;
      }
      r = checked(image);
      // Two reads that agree on a broken seal: a writer stalled in mid-copy, or a cut write
      // that stays; read again, and report damage when it stays.
      if (r == kOk && node_seal_broken(image, params_->node_size)) r = kDamagedNode;
      if (r == kOk) break;
    }
    if (r != kOk) {
      host_->pool().invalidate(slot_);
      release();
      return r;
    }
    host_->pool().mark_clean(slot_);
    return kOk;
  }

  // The checks an image read without the node's lock must pass.
  Error checked(uint8_t* image) const {
    Error r = validate_node(image, *params_);
    if (r == kOk && !keys_in_order(NodeView(image, *params_))) r = kDamagedNode;
    return r;
  }

  // A node not yet in the file: an empty leaf or non-leaf of this tree.
  Error make(uint32_t position, bool leaf) {
    bool cached = false;
    const Error e = pin(position, &cached);
    if (e != kOk) return e;
    view().init(leaf);
    touch();
    return kOk;
  }

  void touch() { host_->pool().mark_dirty(slot_); }

  Error write() {
    const NodeView v = view();
    if (v.member() != params_->member_number) stop(*host_, kInternalWrongMember);
    const size_t count = v.entry_count();
    if (v.bytes_used() != count * v.entry_size() || v.bytes_used() > v.capacity() ||
        count > v.entry_limit())
      stop(*host_, kInternalNegativeCount);
    seal_node(host_->pool().image(slot_), params_->node_size);
    const Error e = host_->write_node(position_, host_->pool().image(slot_));
    if (e != kOk) return e;
    host_->pool().mark_clean(slot_);
    return kOk;
  }

  void release() {
    if (slot_ >= 0) host_->pool().unpin(slot_);
    slot_ = -1;
    position_ = 0;
  }

  NodeView view() { return NodeView(host_->pool().image(slot_), *params_); }
  uint32_t position() const { return position_; }

 private:
  Error pin(uint32_t position, bool* cached) {
    release();
    if (position == 0) stop(*host_, kInternalNodeAtZero);
    int slot = -1;
    switch (host_->pool().pin(params_->file_number, position, &slot, cached)) {
      case NodePool::PinStatus::kOk:
        break;
      case NodePool::PinStatus::kAllPinned:
        return kNoMemory;
      case NodePool::PinStatus::kUnwrittenChanges:
        stop(*host_, kInternalUnwrittenBuffer);
    }
    slot_ = slot;
    position_ = position;
    return kOk;
  }

  TreeHost* host_;
  const TreeParams* params_;
  int slot_ = -1;
  uint32_t position_ = 0;
};

Error check_params(TreeHost& host, TreeParams* params) {
  *params = host.params();
  if (!tree_params_valid(*params)) return kBadHeader;
  if (params->node_size > host.pool().buffer_size()) return kNodeSizeTooLarge;
  return kOk;
}

// After a move along a level: true when the node's high key lies strictly beyond `previous`
// in the walk's direction. Sound levels always do, so this also ends walks around a cycle.
bool moved_on(NodeView node, const Key& previous, bool rightwards) {
  const uint8_t* high = node.high_key();
  if (high == nullptr) return false;
  const int c = compare_keys(high, previous.data(), node.key_length());
  return rightwards ? c > 0 : c < 0;
}

void copy_key(Key* to, const uint8_t* from, size_t length) {
  std::memcpy(to->data(), from, length);
}

// Writes a node this operation changed, lets its buffer go and releases its node lock.
Error write_and_unlock(HeldLocks& locks, PinnedNode& node) {
  const Error e = node.write();
  if (e != kOk) return e;
  const uint32_t position = node.position();
  node.release();
  return locks.unlock_node(position);
}

struct Descent {
  uint32_t leaf = 0;
  std::array<uint32_t, kMaxPathLength> path{};
  int depth = 0;
};

struct DescentErrors {
  int not_found;
  int at_zero;
  bool record_path;
};

// From `root` down to the first leaf by the descend rule, without locks. With `leaf` given,
// the leaf is handed back loaded in it, so a search without locks need not read it again.
Error descend(TreeHost& host, const TreeParams& params, uint32_t root, const uint8_t* key,
              DescentErrors errors, Descent* out, PinnedNode* leaf = nullptr) {
  PinnedNode node(host, params);
  uint32_t position = root;
  int levels = 0;
  bool moved_right = false;
  Key previous{};
  out->depth = 0;
  for (;;) {
    if (position == 0) stop(host, errors.at_zero);
    const Error e = node.load_unlocked(position);
    if (e != kOk) return e;
    NodeView v = node.view();
    if (moved_right && (v.is_leaf() || !moved_on(v, previous, true))) return kDamagedNode;
    if (v.is_leaf()) {
      out->leaf = position;
      if (leaf != nullptr) *leaf = std::move(node);
      return kOk;
    }
    const NodeSearchResult r = node_search(v, key, SearchRule::kDescend);
    switch (r.kind) {
      case NodeSearchResult::kEmptyRange:
        stop(host, kInternalEmptyRange);
      case NodeSearchResult::kMissing:
        stop(host, errors.not_found);
      case NodeSearchResult::kMoveRight:
        copy_key(&previous, v.high_key(), params.key_length);
        moved_right = true;
        position = v.right();
        break;
      case NodeSearchResult::kAt:
        if (errors.record_path) {
          if (out->depth == kMaxPathLength) stop(host, kInternalPathTooLong);
          out->path[static_cast<size_t>(out->depth++)] = position;
        } else if (++levels > kMaxPathLength) {
          return kDamagedNode;
        }
        moved_right = false;
        position = v.child(r.index);
        break;
    }
  }
}

// With `node` loaded and locked: while the descend rule says move right, locks the right
// neighbour, loads it, and lets the current node go. Ends with the node that holds `key`'s
// place and the search result in it.
Error move_right_locked(TreeHost& host, HeldLocks& locks, PinnedNode& node, const uint8_t* key,
                        const TreeParams& params, NodeSearchResult* result) {
  const bool leaf = node.view().is_leaf();
  for (;;) {
    NodeView v = node.view();
    *result = node_search(v, key, SearchRule::kDescend);
    if (result->kind == NodeSearchResult::kEmptyRange) stop(host, kInternalEmptyRange);
    if (result->kind != NodeSearchResult::kMoveRight) return kOk;
    const uint32_t right = v.right();
    if (right == 0) return kDamagedNode;
    Key previous{};
    copy_key(&previous, v.high_key(), params.key_length);
    Error e = locks.lock_node(right);
    if (e != kOk) return e;
    PinnedNode next(host, params);
    e = next.load(right);
    if (e != kOk) return e;
    if (next.view().is_leaf() != leaf || !moved_on(next.view(), previous, true))
      return kDamagedNode;
    const uint32_t left = node.position();
    node = std::move(next);
    e = locks.unlock_node(left);
    if (e != kOk) return e;
  }
}

// The entries of `node` with `entry` put in before entry i, as one packed run of bytes.
std::vector<uint8_t> entries_with(TreeHost& host, NodeView node, int i, const uint8_t* entry,
                                  const uint8_t* entry_key) {
  const int n = node.entry_count();
  const size_t size = node.entry_size();
  const size_t len = node.key_length();
  // The place must be the one the search gave: every key before it smaller, the one at it
  // larger than the new key.
  if ((i <= n && compare_keys(node.key(i), entry_key, len) <= 0) ||
      (i > 1 && compare_keys(node.key(i - 1), entry_key, len) >= 0))
    stop(host, kInternalBadPlace);
  std::vector<uint8_t> out(static_cast<size_t>(n + 1) * size);
  const size_t before = static_cast<size_t>(i - 1) * size;
  const size_t after = static_cast<size_t>(n - i + 1) * size;
  if (before > 0) std::memcpy(out.data(), node.key_area(), before);
  std::memcpy(out.data() + before, entry, size);
  if (after > 0) std::memcpy(out.data() + before + size, node.key_area() + before, after);
  return out;
}

bool fits(NodeView node, size_t count) {
  return count * node.entry_size() <= node.capacity() && count <= node.entry_limit();
}

// Puts `count` packed entries into the node and zeroes the unused key area around them (a
// leaf keeps its high key).
void fill_entries(NodeView node, const uint8_t* entries, size_t count, const TreeParams& params) {
  node.set_entries(entries, count);
  const size_t used = count * node.entry_size();
  const size_t area = params.node_size - kNodeKeyAreaOffset;
  uint8_t* a = node.key_area();
  if (node.is_leaf()) {
    std::memset(a + used, 0, params.leaf_capacity - used);
    const size_t tail = params.leaf_capacity + params.key_length;
    std::memset(a + tail, 0, area - tail);
  } else {
    std::memset(a + used, 0, area - used);
  }
}

struct SplitResult {
  Key separator{};
  uint32_t new_node = 0;
};

// Splits the locked `node` whose entries, with the new one, are `entries` (n of them, too many
// for it). Leaves `node` loaded and locked with its share; the new node is written and
// released. When no new node can be had, `node` is left as it was.
Error split(TreeHost& host, HeldLocks& locks, PinnedNode& node, const std::vector<uint8_t>& entries,
            const TreeParams& params, SplitResult* out) {
  uint32_t position = 0;
  Error e = host.allocate_node(false, false, &position);
  if (e != kOk) return e;
  e = locks.lock_node(position);
  if (e != kOk) return e;

  NodeView a = node.view();
  const bool leaf = a.is_leaf();
  const size_t size = a.entry_size();
  const size_t n = entries.size() / size;
  const size_t s = (n + 1) / 2;
  copy_key(&out->separator,
           leaf && params.duplicates ? &entries[(s - 1) * size]
                                     : &entries[(s - 1) * size + kPositionBytes],
           params.key_length);
  out->new_node = position;

  PinnedNode fresh(host, params);
  e = fresh.make(position, leaf);
  if (e != kOk) return e;
  NodeView b = fresh.view();
  fill_entries(b, entries.data() + s * size, n - s, params);
  const uint32_t old_right = a.right();
  if (leaf) std::memcpy(b.leaf_high_key(), a.leaf_high_key(), params.key_length);
  b.set_right(old_right);
  if (leaf) b.set_left(node.position());

  node.touch();
  fill_entries(a, entries.data(), s, params);
  if (leaf) std::memcpy(a.leaf_high_key(), out->separator.data(), params.key_length);
  a.set_right(position);

  e = fresh.write();
  if (e != kOk) return e;
  e = node.write();
  if (e != kOk) return e;

  if (leaf && old_right != 0) {
    e = locks.lock_node(old_right);
    if (e != kOk) return e;
    PinnedNode right(host, params);
    e = right.load(old_right);
    if (e != kOk) return e;
    if (!right.view().is_leaf()) return kDamagedNode;
    right.touch();
    right.view().set_left(position);
    e = write_and_unlock(locks, right);
    if (e != kOk) return e;
  }
  fresh.release();
  return locks.unlock_node(position);
}

Error add_to_count(HeldLocks& locks, TreeHost& host, int32_t delta) {
  if (!host.count_to_write(&delta)) return kOk;
  Error e = locks.lock_header();
  if (e != kOk) return e;
  host.add_entry_count(delta);
  e = host.write_header();
  if (e != kOk) return e;
  return locks.unlock_header();
}

// Makes the first root leaf holding `entry`, unless another copy has made a root meanwhile:
// then `*root` receives that root and nothing is made.
Error make_first_root(TreeHost& host, HeldLocks& locks, const TreeParams& params,
                      const uint8_t* entry, uint32_t* root) {
  *root = 0;
  Error e = locks.lock_header();
  if (e != kOk) return e;
  if (host.root_node() != 0) {
    *root = host.root_node();
    return locks.unlock_header();
  }
  uint32_t position = 0;
  e = host.allocate_node(true, true, &position);
  if (e != kOk) return e;
  e = locks.lock_node(position);
  if (e != kOk) return e;
  PinnedNode node(host, params);
  e = node.make(position, true);
  if (e != kOk) return e;
  NodeView v = node.view();
  fill_entries(v, entry, 1, params);
  std::memset(v.leaf_high_key(), 0xFF, params.key_length);
  e = write_and_unlock(locks, node);
  if (e != kOk) return e;
  host.set_root(position, true);
  e = host.write_header();
  if (e != kOk) return e;
  return locks.unlock_header();
}

// Allocates a branch node holding `count` entries, makes it the root, writes the header and
// releases the header lock, which is held on entry.
Error install_root(TreeHost& host, HeldLocks& locks, const TreeParams& params,
                   const uint8_t* entries, size_t count) {
  uint32_t position = 0;
  Error e = host.allocate_node(true, true, &position);
  if (e != kOk) return e;
  e = locks.lock_node(position);
  if (e != kOk) return e;
  PinnedNode node(host, params);
  e = node.make(position, false);
  if (e != kOk) return e;
  fill_entries(node.view(), entries, count, params);
  e = write_and_unlock(locks, node);
  if (e != kOk) return e;
  host.set_root(position, false);
  e = host.write_header();
  if (e != kOk) return e;
  return locks.unlock_header();
}

// Makes a new root over the old root (`left`, split at `separator`) and its new right
// neighbour. The header lock is held on entry.
Error make_new_root(TreeHost& host, HeldLocks& locks, const TreeParams& params, uint32_t left,
                    const Key& separator, uint32_t right) {
  const size_t size = params.key_length + kPositionBytes;
  std::vector<uint8_t> entries(2 * size, 0xFF);
  put_le32(&entries[0], left);
  std::memcpy(&entries[kPositionBytes], separator.data(), params.key_length);
  put_le32(&entries[size], right);
  return install_root(host, locks, params, entries.data(), 2);
}

// Makes a root with one entry (node, high key) for every node of the top level, walking it
// from `root` along the right links; the header lock is held on entry. When the level does not
// fit one node or cannot be walked soundly, no root is made: the nodes stay reachable by
// moving right.
Error make_root_over_level(TreeHost& host, HeldLocks& locks, const TreeParams& params,
                           uint32_t root) {
  const size_t size = params.key_length + kPositionBytes;
  const size_t limit =
      std::min<size_t>(entry_limit_for(params.node_size), params.branch_capacity / size);
  std::vector<uint8_t> entries;
  {
    PinnedNode node(host, params);
    Key previous{};
    for (uint32_t position = root; position != 0;) {
      Error e = node.load_unlocked(position);
      if (e != kOk) return e;
      NodeView v = node.view();
      const bool first = entries.empty();
      if (entries.size() / size == limit || (!first && !moved_on(v, previous, true)) ||
          v.high_key() == nullptr)
        return locks.unlock_header();
      copy_key(&previous, v.high_key(), params.key_length);
      entries.resize(entries.size() + size);
      uint8_t* entry = &entries[entries.size() - size];
      put_le32(entry, position);
      std::memcpy(entry + kPositionBytes, previous.data(), params.key_length);
      position = v.right();
    }
  }
  std::memset(&entries[entries.size() - params.key_length], 0xFF, params.key_length);
  return install_root(host, locks, params, entries.data(), entries.size() / size);
}

// Carries the separator of a split of `node` (locked) up the recorded path until a parent
// takes it without splitting or a new root is made.
Error carry_up(TreeHost& host, HeldLocks& locks, const TreeParams& params, PinnedNode& node,
               SplitResult split_result, Descent& descent, uint32_t root) {
  for (;;) {
    uint32_t parent_position = 0;
    if (descent.depth == 0) {
      Error e = locks.lock_header();
      if (e != kOk) return e;
      if (host.root_node() == root) {
        const uint32_t left = node.position();
        node.release();
        e = locks.unlock_node(left);
        if (e != kOk) return e;
        if (left != root) {
          // The split node was reached by moving right from the root: a root split whose new
          // root was never made (its add stopped after the split). A root over this node and
          // its new neighbour alone would lose everything left of them, so the root is made
          // over the whole top level instead.
          return make_root_over_level(host, locks, params, root);
        }
        return make_new_root(host, locks, params, left, split_result.separator,
                             split_result.new_node);
      }
      // Another copy has grown the tree meanwhile: its root is the parent now.
      parent_position = host.root_node();
      root = parent_position;
      e = locks.unlock_header();
      if (e != kOk) return e;
    } else {
      parent_position = descent.path[static_cast<size_t>(--descent.depth)];
    }

    Error e = locks.lock_node(parent_position);
    if (e != kOk) return e;
    PinnedNode parent(host, params);
    e = parent.load(parent_position);
    if (e != kOk) return e;
    if (parent.view().is_leaf()) stop(host, kInternalParentIsLeaf);
    NodeSearchResult r;
    e = move_right_locked(host, locks, parent, split_result.separator.data(), params, &r);
    if (e != kOk) return e;
    if (r.kind != NodeSearchResult::kAt) return kDamagedNode;

    const uint32_t child = node.position();
    node.release();
    e = locks.unlock_node(child);
    if (e != kOk) return e;

    NodeView p = parent.view();
    const size_t size = p.entry_size();
    std::vector<uint8_t> entry(size);
    put_le32(entry.data(), p.child(r.index));  // normally the split node itself
    std::memcpy(entry.data() + kPositionBytes, split_result.separator.data(), params.key_length);
    std::vector<uint8_t> entries =
        entries_with(host, p, r.index, entry.data(), split_result.separator.data());
    put_le32(&entries[static_cast<size_t>(r.index) * size], split_result.new_node);

    if (fits(p, entries.size() / size)) {
      parent.touch();
      fill_entries(p, entries.data(), entries.size() / size, params);
      return write_and_unlock(locks, parent);
    }
    SplitResult next;
    e = split(host, locks, parent, entries, params, &next);
    if (e != kOk) return e;
    node = std::move(parent);
    split_result = next;
  }
}

void working_key(const TreeParams& params, const uint8_t* key, uint32_t record_position, Key* out) {
  std::memcpy(out->data(), key, params.key_length);
  if (params.duplicates)
    put_be32(out->data() + params.key_length - kPositionBytes, record_position);
}

// The leaf that holds, or is to hold, `key`: descends from `root` without locks, then locks the
// leaf, reads it and moves right under locks (as far as another copy's splits moved the key).
// On success `leaf` is loaded and locked and `r` is the node search's answer in it.
Error lock_leaf_for(TreeHost& host, HeldLocks& locks, const TreeParams& params, uint32_t root,
                    const uint8_t* key, DescentErrors errors, Descent* descent, PinnedNode& leaf,
                    NodeSearchResult* r) {
  Error e = descend(host, params, root, key, errors, descent);
  if (e != kOk) return e;
  e = locks.lock_node(descent->leaf);
  if (e != kOk) return e;
  e = leaf.load(descent->leaf);
  if (e != kOk) return e;
  if (!leaf.view().is_leaf()) return kDamagedNode;
  return move_right_locked(host, locks, leaf, key, params, r);
}

// The tree's parameters and its root as the header says now; root 0 for an empty tree.
Error read_root(TreeHost& host, TreeParams* params, uint32_t* root) {
  if (const Error e = check_params(host, params)) return e;
  if (const Error e = host.refresh_header()) return e;
  *root = host.root_node();
  return kOk;
}

}  // namespace

Error index_search(TreeHost& host, SearchKind kind, const uint8_t* key, uint8_t* found_key,
                   uint32_t* record_position) {
  return index_search(host, kind, key, found_key, record_position, nullptr);
}

Error index_search(TreeHost& host, SearchKind kind, const uint8_t* key, uint8_t* found_key,
                   uint32_t* record_position, SearchStart* start) {
  *record_position = 0;
  if (start != nullptr) start->found_leaf = 0;
  TreeParams params;
  uint32_t root = 0;
  Error e = read_root(host, &params, &root);
  if (e != kOk || root == 0) return e;
  const bool scan = kind == SearchKind::kGreaterOrEqual || kind == SearchKind::kGreater;
  PinnedNode node(host, params);
  bool started = false;
  if (scan && start != nullptr && start->leaf != 0 && (!start->usable || start->usable())) {
    e = node.load_unlocked(start->leaf);
    if (e != kOk) return e;
    started = node.view().is_leaf();
  }
  if (!started) {
    Descent descent;
    e = descend(host, params, root, key, {kInternalSearchNotFound, kInternalSearchAtZero, false},
                &descent, &node);
    if (e != kOk) return e;
  }
  if (!node.view().is_leaf()) return kDamagedNode;
  const SearchRule rule = scan ? SearchRule::kScan : SearchRule::kExact;
  const size_t len = params.key_length;

  NodeSearchResult r;
  for (;;) {
    NodeView v = node.view();
    r = node_search(v, key, rule);
    if (r.kind == NodeSearchResult::kEmptyRange) stop(host, kInternalEmptyRange);
    if (r.kind != NodeSearchResult::kMoveRight) break;
    if (v.right() == 0) return kDamagedNode;
    Key previous{};
    copy_key(&previous, v.high_key(), len);
    e = node.load_unlocked(v.right());
    if (e != kOk) return e;
    if (!node.view().is_leaf() || !moved_on(node.view(), previous, true)) return kDamagedNode;
  }

  // The answer is entry `at` of `node`; 0 means none in this leaf, and `walk` says where to
  // look for the nearest leaf with entries: +1 its first entry to the right, -1 its last to
  // the left.
  int at = 0;
  int walk = 0;
  const int n = node.view().entry_count();
  switch (kind) {
    case SearchKind::kEqual:
      if (r.kind == NodeSearchResult::kAt && r.equal) at = r.index;
      break;
    case SearchKind::kGreaterOrEqual:
      if (r.kind == NodeSearchResult::kAt) at = r.index;
      break;
    case SearchKind::kGreater:
      if (r.kind == NodeSearchResult::kAt) {
        if (!r.equal) {
          at = r.index;
        } else if (r.index < n) {
          at = r.index + 1;
        } else {
          walk = 1;
        }
      }
      break;
    case SearchKind::kLessOrEqual:
    case SearchKind::kLess: {
      int p = r.index;
      if (r.kind == NodeSearchResult::kAt && kind == SearchKind::kLessOrEqual) p = r.index + 1;
      if (p - 1 >= 1) {
        at = p - 1;
      } else {
        walk = -1;
      }
      break;
    }
  }

  while (at == 0 && walk != 0) {
    NodeView v = node.view();
    const uint32_t here = node.position();
    const uint32_t next = walk > 0 ? v.right() : v.left();
    if (next == 0) return kOk;
    Key previous{};
    copy_key(&previous, v.high_key(), len);
    e = node.load_unlocked(next);
    if (e != kOk) return e;
    // A split sets its right neighbour's left link last; until then (for good, when the
    // splitting copy was stopped) that link names the split node, and the node made by the
    // split lies between. The true left neighbour is the node whose right link names this
    // one: it is reached from the node named by moving right.
    const uint64_t max_steps = uint64_t{host.logical_end()} / params.node_size + 1;
    for (uint64_t steps = 0; walk < 0 && node.view().right() != here; ++steps) {
      NodeView l = node.view();
      if (!l.is_leaf() || l.right() == 0 || steps >= max_steps) return kDamagedNode;
      Key left_high{};
      copy_key(&left_high, l.high_key(), len);
      e = node.load_unlocked(l.right());
      if (e != kOk) return e;
      if (!moved_on(node.view(), left_high, true)) return kDamagedNode;
    }
    NodeView w = node.view();
    if (!w.is_leaf() || !moved_on(w, previous, walk > 0)) return kDamagedNode;
    if (w.entry_count() > 0) at = walk > 0 ? 1 : w.entry_count();
  }
  if (at == 0) return kOk;
  NodeView v = node.view();
  if (found_key != nullptr) std::memcpy(found_key, v.key(at), len);
  *record_position = v.record_position(at);
  if (start != nullptr) start->found_leaf = node.position();
  return kOk;
}

Error index_add_key(TreeHost& host, const uint8_t* key, uint32_t record_position,
                    bool replace_position, uint32_t* leaf_out) {
  if (leaf_out != nullptr) *leaf_out = 0;
  if (record_position == 0) return kZeroRecordPosition;
  TreeParams params;
  Error e = check_params(host, &params);
  if (e != kOk) return e;
  // With duplicates an equal key carries the same position already: nothing to replace.
  if (params.duplicates) replace_position = false;
  Key wkey{};
  working_key(params, key, record_position, &wkey);
  const size_t len = params.key_length;
  const size_t leaf_entry_size = params.duplicates ? len : len + kPositionBytes;
  std::vector<uint8_t> entry(leaf_entry_size);
  if (params.duplicates) {
    std::memcpy(entry.data(), wkey.data(), len);
  } else {
    put_le32(entry.data(), record_position);
    std::memcpy(entry.data() + kPositionBytes, wkey.data(), len);
  }

  HeldLocks locks(host);
  e = host.refresh_header();
  if (e != kOk) return e;
  uint32_t root = host.root_node();
  if (root == 0) {
    e = make_first_root(host, locks, params, entry.data(), &root);
    if (e != kOk) return e;
  }

  if (root != 0) {
    Descent descent;
    PinnedNode leaf(host, params);
    NodeSearchResult r;
    e = lock_leaf_for(host, locks, params, root, wkey.data(),
                      {kInternalAddNotFound, kInternalAddAtZero, true}, &descent, leaf, &r);
    if (e != kOk) return e;
    NodeView v = leaf.view();
    const int i = r.kind == NodeSearchResult::kAt ? r.index : v.entry_count() + 1;
    const uint32_t holder = leaf.position();

    if (r.kind == NodeSearchResult::kAt && r.equal) {
      if (!replace_position) return kDuplicateKey;
      leaf.touch();
      put_le32(v.entry(i), record_position);
      return write_and_unlock(locks, leaf);
    }

    std::vector<uint8_t> entries = entries_with(host, v, i, entry.data(), wkey.data());
    const size_t count = entries.size() / v.entry_size();
    if (fits(v, count)) {
      leaf.touch();
      fill_entries(v, entries.data(), count, params);
      e = write_and_unlock(locks, leaf);
      if (e != kOk) return e;
    } else {
      SplitResult result;
      e = split(host, locks, leaf, entries, params, &result);
      if (e != kOk) return e;
      e = carry_up(host, locks, params, leaf, result, descent, root);
      if (e != kOk) return e;
    }
    if (leaf_out != nullptr) *leaf_out = holder;
  }
  // The key is in its leaf now: the add has taken effect, and a count that could not be
  // written only lags behind the leaves (a state the store works with). The add is not
  // reported as failed, or a caller would undo what stays.
  (void)add_to_count(locks, host, 1);
  return kOk;
}

Error index_delete_key(TreeHost& host, const uint8_t* key, uint32_t record_position) {
  TreeParams params;
  Error e = check_params(host, &params);
  if (e != kOk) return e;
  Key wkey{};
  working_key(params, key, record_position, &wkey);

  HeldLocks locks(host);
  e = host.refresh_header();
  if (e != kOk) return e;
  const uint32_t root = host.root_node();
  if (root == 0) return kKeyNotFound;
  Descent descent;
  PinnedNode leaf(host, params);
  NodeSearchResult r;
  e = lock_leaf_for(host, locks, params, root, wkey.data(),
                    {kInternalDeleteNotFound, kInternalDeleteAtZero, false}, &descent, leaf, &r);
  if (e != kOk) return e;
  if (r.kind != NodeSearchResult::kAt || !r.equal) return kKeyNotFound;
  NodeView v = leaf.view();
  if (v.record_position(r.index) != record_position) return kKeyOtherPosition;

  const size_t size = v.entry_size();
  const int n = v.entry_count();
  std::vector<uint8_t> entries(static_cast<size_t>(n - 1) * size);
  const size_t before = static_cast<size_t>(r.index - 1) * size;
  if (before > 0) std::memcpy(entries.data(), v.key_area(), before);
  if (r.index < n)
    std::memcpy(entries.data() + before, v.key_area() + before + size,
                static_cast<size_t>(n - r.index) * size);
  leaf.touch();
  fill_entries(v, entries.data(), static_cast<size_t>(n - 1), params);
  e = write_and_unlock(locks, leaf);
  if (e != kOk) return e;
  // The key is gone from its leaf: the delete has taken effect, and a count that could not be
  // written only lags (as for an add above).
  (void)add_to_count(locks, host, -1);
  return kOk;
}

Error index_scan(TreeHost& host, const uint8_t* key, const LeafVisitor& visit) {
  TreeParams params;
  uint32_t root = 0;
  Error e = read_root(host, &params, &root);
  if (e != kOk || root == 0) return e;
  const size_t len = params.key_length;
  PinnedNode node(host, params);
  Descent descent;
  e = descend(host, params, root, key, {kInternalSearchNotFound, kInternalSearchAtZero, false},
              &descent, &node);
  if (e != kOk) return e;
  // The leaf holding `key`'s place: to the right while every key of one is below it (a split
  // made since the descent read the parent moves keys right).
  Key previous{};
  int from = 0;  // the first entry to hand on in the leaf loaded
  for (;;) {
    NodeView v = node.view();
    if (!v.is_leaf()) return kDamagedNode;
    const NodeSearchResult r = node_search(v, key, SearchRule::kScan);
    if (r.kind == NodeSearchResult::kEmptyRange) stop(host, kInternalEmptyRange);
    if (r.kind != NodeSearchResult::kMoveRight) {
      // kMissing: nothing here or to the right is at or above `key`.
      from = r.kind == NodeSearchResult::kAt ? r.index : v.entry_count() + 1;
      break;
    }
    if (v.right() == 0) return kDamagedNode;
    copy_key(&previous, v.high_key(), len);
    e = node.load_unlocked(v.right());
    if (e != kOk) return e;
    if (!node.view().is_leaf() || !moved_on(node.view(), previous, true)) return kDamagedNode;
  }
  // Each leaf is copied out and its buffer let go before its entries are handed on.
  std::vector<uint8_t> leaf(params.node_size);
  for (;;) {
    NodeView v = node.view();
    std::memcpy(leaf.data(), v.key_area() - kNodeKeyAreaOffset, params.node_size);
    node.release();
    const NodeView copy(leaf.data(), params);
    if (!visit(copy, from)) return kOk;
    const uint32_t right = copy.right();
    if (right == 0) return kOk;
    copy_key(&previous, copy.high_key(), len);
    e = node.load_unlocked(right);
    if (e != kOk) return e;
    // Sound leaves have ever higher high keys to the right; this also ends a walk in a cycle.
    if (!node.view().is_leaf() || !moved_on(node.view(), previous, true)) return kDamagedNode;
    from = 1;
  }
}

}  // namespace store
