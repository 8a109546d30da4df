// A read-only check of a whole question file set: both headers, the data file's block chain,
// its free-space index against its free blocks, both trees, every index entry against its
// record and back, and the resource chains of both files.
//
// check_file_set() reads the two files raw through the given Env (store/raw_file_set.h:
// opened read-only, read with positioned reads); it never writes, takes no locks and does not
// go through a Store, so it also judges files that the store refuses to open. Every read is
// bounds-checked against the file's size, every walk has a cycle guard or a step limit, so any
// file content gives a finite report and no out-of-bounds access.
//
// Each finding names its file ("dat" or "idx"), a position (0 for the header), a kind and a
// sentence. States that an operation stopped at any point (a full disk, a killed copy) leaves
// behind, given the order in which the store writes, are findings of their own kinds, told
// apart from damage; the store works correctly on a file set that shows only those:
//   unposted-split    a node reached only by moving right: a split whose parent entry was never
//                     written
//   unwritten-block   a block taken for a record (or appended behind the header's logical end)
//                     but never written
//   unrecorded-free   a free block the free-space index does not record: a release, a merge or
//                     an allocation stopped between the block and its key
//   unindexed-record  a whole record that no index entry names: an add stopped before its key,
//                     a delete after removing it, or a moved rewrite between writing the new
//                     copy and switching the key, or between switching it and freeing the old
//   count-lag         a tree's entry_count differs from its leaf entries: adds or deletes
//                     stopped between their leaf and the count
//   stale-left-link   a leaf's node_left names a node further left than its neighbour: a
//                     leaf split stopped before its last step
//   unlinked-node     a node block of the data file, or a node area of the index file, that
//                     no tree reaches: a split stopped between taking the node and linking it
//   stale-seal        a node whose seal does not match its bytes: changed by a copy that keeps
//                     no seals (or damaged in a way that still parses; see tree_check.h)
//   torn-free-space-node
//                     a node of the free-space index whose seal does not match its bytes, lying
//                     across a page boundary: a node write that a kill cut (store/internal/
//                     page_cut.h). The store refuses the node and rebuilds the index from the
//                     chain of blocks when it meets it, so the keys in it are not held against
//                     the blocks. A question-index node never crosses one (512-byte areas from
//                     1024 on), so one failing its seal is a stale seal or damage: the index is
//                     not redundant, the store refuses the node (error 70) and repair rebuilds it
//   torn-block-header a block header across a page boundary whose write a kill cut, in one of
//                     the ways the store's write orders allow (store/internal/page_cut.h): a
//                     marker of one byte of an active and one of a free block (read as free), a
//                     free block with block_length not 0, or a record no key names whose
//                     block_length does not fit it
// Such space is lost to reuse but never read as a question. A lost index entry through real
// damage looks like an unindexed record; the check cannot tell the two apart.
//
// Headers are held to the values the store creates a question file set with: every named
// field the format fixes (flags, the padding byte, extension sizes, definition_flags,
// permanent_mode, delete_stack_head) and every reserved byte as 0. The data file's logical_end
// may lie past the end of the file only by blocks nothing reads yet (an append that a full
// disk or a kill stopped); that is an unwritten-block finding, anything more is damage.
//
// Records: the fixed part of each must build its entry's key, and the caller's RecordValidator
// judges the rest (the question layer knows the layout; store/ does not). A record rewritten
// in place and cut by a kill at a page boundary (new bytes, then old ones) is found when the
// validator's layout no longer fits block_length, i.e. when the strings no longer end exactly
// at the record's end; a cut that leaves the same string boundaries (the old and new texts of
// equal lengths, cut inside a text) cannot be told from a record that was written that way.
//
// The caller owns the Env and keeps it alive during the call; the report owns its strings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "store/env.h"
#include "store/file_def.h"

namespace store {

struct CheckFinding {
  enum Kind {
    kDamage,             // a broken invariant
    kUnreadable,         // the file cannot be opened or read at all
    kUnpostedSplit,      // a node reached only by moving right: its parent entry was never written
    kUnwrittenBlock,     // a block taken for a record but never written, with no index entry
    kUnrecordedFree,     // a free block that the free-space index does not (yet) record
    kUnindexedRecord,    // a record no index entry names (or whose key names another copy)
    kCountLag,           // a tree's entry_count differs from its number of leaf entries
    kStaleLeftLink,      // a leaf's left link names a node further left than its neighbour
    kUnlinkedNode,       // a node that no tree reaches: a split stopped before linking it
    kStaleSeal,          // a node whose seal does not match its bytes
    kTornFreeSpaceNode,  // a free-space node across a page boundary whose write was cut
    kTornBlockHeader,    // a block header across a page boundary whose write was cut
  };
  std::string file;  // "dat" or "idx"
  uint32_t position = 0;
  Kind kind = kDamage;
  std::string what;
};

// The short name of a kind, for listings: "damage", "unreadable", "unposted-split",
// "unwritten-block", "unrecorded-free", "unindexed-record", "count-lag", "stale-left-link",
// "unlinked-node", "stale-seal", "torn-free-space-node", "torn-block-header".
const char* check_kind_name(CheckFinding::Kind kind);

struct CheckCounts {
  uint32_t records = 0;           // active blocks holding a record
  uint32_t unwritten_blocks = 0;  // active blocks with no record yet
  uint32_t free_blocks = 0;
  uint32_t node_blocks = 0;      // nodes of the free-space index
  uint32_t resource_blocks = 0;  // resource records of the data file
  uint32_t index_entries = 0;    // leaf entries of the question index
  uint32_t space_keys = 0;       // leaf entries of the free-space index
};

struct CheckReport {
  std::vector<CheckFinding> findings;
  CheckCounts counts;

  size_t damage_count() const;
  size_t benign_count() const;
  // True when some file could not be read at all (the check is then incomplete).
  bool unreadable() const;
  // No damage and nothing unreadable; benign findings are allowed.
  bool sound() const;
};

// Judges one whole record (fixed part and the rest, `length` bytes as block_length gives
// them): empty when the record layout holds, else a sentence saying why not.
using RecordValidator = std::function<std::string(const uint8_t* record, size_t length)>;

// Checks the data file at `data_path` and the index file at `index_path` against the file
// definition `def` (its fixed length, its extension sizes and its one index's key), and each
// record with `validator` when one is given.
CheckReport check_file_set(const IsamFileDef& def, const std::string& data_path,
                           const std::string& index_path, Env& env,
                           const RecordValidator& validator = {});
// The same for the file set with base name `base` (base + ".dat", base + ".idx").
CheckReport check_file_set(const IsamFileDef& def, const std::string& base, Env& env,
                           const RecordValidator& validator = {});

}  // namespace store
