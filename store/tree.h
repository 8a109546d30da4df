// The B-link index tree: the five key searches, adding and deleting keys with node splits, and
// the host through which the tree reaches its file.
//
// One tree lives in one file as a set of nodes (store/node.h) reachable from the header's
// root_node; every level is chained to the right, every node carries a high key, and a search
// that meets a key above a node's high key moves right instead of failing. Searches take no
// locks. Changes lock only the leaf and the nodes reached from it by moving right or going up,
// always the next node before releasing the current one, and write every change at once in an
// order that keeps the tree readable between any two writes: a split writes the new node, then
// the node it came from, then the parent.
//
// The tree does not know files or headers; a TreeHost stands for "this tree in that file".
// Two hosts exist in the store: the index file (512-byte nodes taken at the logical end) and
// the data file's free-space index (nodes inside 266-byte blocks, image at block + 10).
//
// Node images are read through the host's NodePool inside this code: a file opened shared is
// read at every use, otherwise a buffer that still holds the node's image stands for it. The
// tree writes each changed node before it lets its buffer go.
//
// REQUIRES: the host's params() describe a valid tree (else kBadHeader) whose node_size does
// not exceed the pool's buffer size (else kNodeSizeTooLarge); the pool has at least 3 buffers,
// the most one change pins at once (else kNoMemory); `key` buffers hold key_length bytes. Errors
// come back as numbers; states a sound file never reaches end the program through
// host.internal_error().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "store/errors.h"
#include "store/node.h"
#include "store/node_pool.h"
#include "store/tree_format.h"

namespace store {

// Internal error numbers of the tree (the program stops with them).
inline constexpr int kInternalEmptyRange = 207;
inline constexpr int kInternalUnwrittenBuffer = 208;
inline constexpr int kInternalSearchNotFound = 214;
inline constexpr int kInternalSearchAtZero = 215;
inline constexpr int kInternalNegativeCount = 216;
inline constexpr int kInternalAddNotFound = 218;
inline constexpr int kInternalAddAtZero = 219;
inline constexpr int kInternalDeleteNotFound = 220;
inline constexpr int kInternalDeleteAtZero = 221;
inline constexpr int kInternalWrongMember = 230;
inline constexpr int kInternalBadPlace = 235;
inline constexpr int kInternalNodeAtZero = 237;
inline constexpr int kInternalPathTooLong = 240;
inline constexpr int kInternalParentIsLeaf = 9495;

// One tree in one file, as the store sees it. Every Error result is kOk or an error number.
class TreeHost {
 public:
  virtual ~TreeHost() = default;

  virtual TreeParams params() = 0;
  virtual NodePool& pool() = 0;

  // Shared mode: re-reads the header so that root_node() is current (no lock). Else 0.
  virtual Error refresh_header() = 0;
  virtual uint32_t root_node() = 0;
  virtual uint32_t first_leaf() = 0;
  virtual uint32_t entry_count() = 0;
  // Last byte of the file in use; nodes lie wholly at or below it.
  virtual uint32_t logical_end() = 0;

  // Header lock, with retries, and a re-read of the header under it.
  virtual Error lock_header() = 0;
  virtual Error unlock_header() = 0;
  // Changes of the in-memory header; only between lock_header() and write_header().
  virtual void set_root(uint32_t root, bool also_first_leaf) = 0;
  virtual void add_entry_count(int32_t delta) = 0;
  // The count change an add or a delete is about to make, `*delta`, before the header lock is
  // taken for it. A host may hold it back, to be written with a later change it cancels or joins
  // (two changes of one operation), or fold such a held change into it: false when nothing is
  // left to write now.
  virtual bool count_to_write(int32_t* delta) {
    (void)delta;
    return true;
  }
  // Writes the header half that holds the tree's fields.
  virtual Error write_header() = 0;

  // node_size bytes at the node image position.
  virtual Error read_node(uint32_t position, uint8_t* image) = 0;
  virtual Error write_node(uint32_t position, const uint8_t* image) = 0;
  // Whether the node's bytes in the file are `image` now, told without copying them out
  // (a read of the node compared with `image`); nullopt when the host can only read_node.
  virtual std::optional<bool> node_unchanged(uint32_t /*position*/, const uint8_t* /*image*/) {
    return std::nullopt;
  }
  virtual Error lock_node(uint32_t position) = 0;
  virtual Error unlock_node(uint32_t position) = 0;
  // The pause before the `attempt`th read again of a node whose reads look torn (see
  // Env::settle_pause); none by default.
  virtual void settle_pause(int /*attempt*/) {}

  // Takes room for a new node at the logical end: the header lock unless the caller holds it,
  // the file-start lock, growth of the file and the header prefix written, then the locks let
  // go again, except the header lock when `keep_header_lock`. Returns the new node's image
  // position in `*position`; the node itself reaches the file with the tree's first write.
  // On failure the header lock is held exactly when the caller held it before.
  virtual Error allocate_node(bool header_lock_held, bool keep_header_lock, uint32_t* position) = 0;

  // The store's internal-error stop.
  [[noreturn]] virtual void internal_error(int number) = 0;
};

enum class SearchKind { kEqual, kGreaterOrEqual, kGreater, kLessOrEqual, kLess };

// Finds the entry for `key` by `kind`. Returns 0 with `*record_position` the entry's record
// position, or 0 when no entry answers; when `found_key` is given the found key (key_length
// bytes) is copied there. Errors (read failures, 69, 70) leave `*record_position` 0.
Error index_search(TreeHost& host, SearchKind kind, const uint8_t* key, uint8_t* found_key,
                   uint32_t* record_position);

// A greater-or-equal or greater search may begin at a leaf instead of the root: leaves are never
// removed and a leaf's lower bound never changes, so every key at or above a leaf's lower bound
// is in it or to its right. The caller guarantees that the tree holds no key from the search key
// up to the leaf's lower bound: the leaf held a key not above the search key, or the caller
// knows the keys between are gone. `usable`, when set, is asked after the search has read the
// header whether that knowledge still holds; when it says no, or the node is no leaf, the
// search begins at the root. Other kinds always begin at the root.
struct SearchStart {
  uint32_t leaf = 0;             // where to begin; 0: at the root
  std::function<bool()> usable;  // empty: always
  uint32_t found_leaf = 0;       // out: the leaf holding the entry found (0: none found)
};

// index_search, beginning where `start` says and reporting where it found its entry.
Error index_search(TreeHost& host, SearchKind kind, const uint8_t* key, uint8_t* found_key,
                   uint32_t* record_position, SearchStart* start);

// Adds (key, record_position). With duplicates the key's last 4 bytes are replaced by the
// position, most significant byte first. Errors: 28 for position 0; 2 when the key is present,
// unless `replace_position` (unique indexes only), which then gives the entry the new position
// and leaves entry_count alone. Lock, read, write and allocation failures stop the add where
// they occur with every lock released; what was written stays.
// `*leaf`, when given, receives a leaf whose range holds the key (where it went, or the left
// half when that leaf split), once the key is in the tree.
Error index_add_key(TreeHost& host, const uint8_t* key, uint32_t record_position,
                    bool replace_position, uint32_t* leaf = nullptr);

// Hands every entry whose key is not below `key` to `visit`, in key order, leaf by leaf along
// the leaf chain: `visit(leaf, from)` gets a copy of each leaf and the first of its entries to
// take (the rest follow it; from > entry_count: none), until it returns false or the leaves end.
// Leaves are read as searches read them: without locks, each image taken whole (its seal
// matched, or two reads that agree) and checked, so a torn node is never handed on. A change
// another copy makes meanwhile may be seen or not, as by a series of greater searches from one
// key to the next; no key is handed twice or out of order. `visit` may use the tree: no pool
// buffer is held while it runs.
using LeafVisitor = std::function<bool(const NodeView& leaf, int from)>;
Error index_scan(TreeHost& host, const uint8_t* key, const LeafVisitor& visit);

// Deletes (key, record_position). Errors: 4 when the key is absent or the tree empty, 3 when it
// is present with another position. Nothing but the leaf entry and entry_count changes.
Error index_delete_key(TreeHost& host, const uint8_t* key, uint32_t record_position);

}  // namespace store
