// Raw reading of a file set's two files as they lie on the disk, for what judges or describes
// the files instead of working in them: the file-set check (store/check.h), drillpad-admin dump
// and the fuzzers.
//
// A RawFile is one file opened read-only through an Env. It never writes, takes no locks and
// does not go through a Store, so it reads files the store refuses to open and never stands in
// the way of a copy of the program that has them open (what it reads of files being changed
// may be half changed). The size is taken once, at open; a read that does not lie wholly inside
// it fails instead of reading short, so whatever the bytes say, nothing is read from outside
// the file. Besides plain reads it decodes the file header, block headers and resource
// headers, and takes one step along the data file's chain of blocks.
//
// A RawTree is one index tree of such a file as its header describes it: the tree parameters
// from the header (tree_params()), node reads bounded by logical_end and checked with
// validate_node(), and the leaf entries from left to right. Its walks stop at the level limit
// of store/tree_format.h and at a node met twice, so any file content gives a finite answer.
//
// REQUIRES: the Env outlives the RawFile, and a RawFile outlives every RawTree made over it.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/block_format.h"
#include "store/env.h"
#include "store/file_header.h"
#include "store/node.h"
#include "store/resource_format.h"

namespace store {

class RawFile {
 public:
  // The step of open() that failed.
  enum class OpenFailure { kNone, kOpen, kSize };
  enum class HeaderRead { kRead, kShort, kFailed };
  // What read_chain_block() found at a block's position.
  enum class ChainStep {
    kBlock,          // a block the chain can be followed past
    kBeyondFile,     // its 10 header bytes are not all in the file
    kFailed,         // the read of its header failed
    kUnknownMarker,  // the marker names no kind of block
    kTooSmall,       // block_total is below the block header's size
    kPastEnd,        // the block runs past the chain's end
  };

  RawFile(Env& env, std::string path);

  // Opens the file read-only and takes its size. False when a step fails; failure() then says
  // which, error() the errno value it left.
  [[nodiscard]] bool open();
  OpenFailure failure() const { return failure_; }
  int error() const { return error_; }

  const std::string& path() const { return path_; }
  // 0 until open() succeeded.
  uint64_t size() const { return size_; }
  // True when [position, position + length) lies inside the file.
  bool has(uint64_t position, uint64_t length) const {
    return length <= size_ && position <= size_ - length;
  }
  // Reads `length` bytes at `position`; false when they are not all in the file or a read fails.
  [[nodiscard]] bool read(uint64_t position, void* buf, size_t length) const;

  // The 128-byte file header: kShort when the file is smaller than that, kFailed when the read
  // fails.
  [[nodiscard]] HeaderRead read_header(FileHeader* header) const;
  // The 22-byte resource header at `position`; false when it cannot be read.
  [[nodiscard]] bool read_resource_header(uint64_t position, ResourceHeader* header) const;
  // The block at `position` of a data file's chain of blocks that ends at `end` (logical_end
  // + 1). `*header` holds the block header whenever it could be read (every step from
  // kUnknownMarker on), so that the caller can say what it found; the chain's next block lies
  // at position + header->total when the step is kBlock.
  [[nodiscard]] ChainStep read_chain_block(uint64_t position, uint64_t end,
                                           BlockHeader* header) const;

 private:
  Env& env_;
  std::string path_;
  UniqueFd fd_;
  uint64_t size_ = 0;
  OpenFailure failure_ = OpenFailure::kNone;
  int error_ = 0;
};

// The tree parameters that `header` names (tree_params_valid() says whether they describe a
// usable node); file_number and shared stay at their defaults.
TreeParams tree_params(const FileHeader& header);

// A space key of the free-space index (store/tree_format.h), decoded.
struct SpaceKeyFields {
  uint32_t container_id = 0;
  uint32_t block_total = 0;
  uint32_t position = 0;
};
SpaceKeyFields decode_space_key(const uint8_t* key);

struct RawLeafEntry {
  std::vector<uint8_t> key;  // key_length bytes
  uint32_t position = 0;     // the record (question index) or the block (free-space index)
  uint32_t leaf = 0;         // the leaf holding the entry
};

class RawTree {
 public:
  enum class NodeRead {
    kRead,
    kOutside,  // position 0, or the node does not lie wholly at or below logical_end
    kShort,    // the file does not hold the node's bytes, or the read fails
    kInvalid,  // validate_node() refuses the image, or the tree is not usable()
  };

  // Copies the header; keeps a reference to the file.
  RawTree(const RawFile& file, const FileHeader& header);

  const FileHeader& header() const { return header_; }
  const TreeParams& params() const { return params_; }
  // True when the header's parameters describe a usable node; read_node() reads only then.
  bool usable() const { return usable_; }

  // Reads the node at `position` into `image` (params().node_size bytes) and checks it.
  [[nodiscard]] NodeRead read_node(uint32_t position, uint8_t* image) const;
  // The node_size bytes at `position`, checked against nothing but the file's size: for a
  // checker that judges the image itself. False when they are not all in the file.
  [[nodiscard]] bool read_image(uint32_t position, uint8_t* image) const;

  // Every leaf entry from left to right: down the first children to the leftmost leaf, then
  // along the right links. Ends quietly at the first node that read_node() refuses, after
  // kMaxTreeLevels levels without a leaf, at a non-leaf among the leaves and at a leaf met
  // twice, with the entries found before. Empty for an empty or unusable tree.
  std::vector<RawLeafEntry> leaf_entries() const;

 private:
  const RawFile& file_;
  FileHeader header_;
  TreeParams params_;
  bool usable_ = false;
};

}  // namespace store
