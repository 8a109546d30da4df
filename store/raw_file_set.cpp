/*
 * Decodes headers, chain blocks and index nodes from a file opened read-only. The bytes all come
 * through RawFile::read(), which refuses a range outside the size taken by open(), so open() has
 * to succeed first. RawTree puts the file header's node size and limits on top of that, and
 * leaf_entries() drives read_node() down to the leftmost leaf and then along the right links.
 * Failures come back as values, and a walk that meets one keeps what it had gathered.
 */
#include "store/raw_file_set.h"

#include <cerrno>
#include <set>
#include <utility>

#include "store/byte_order.h"
#include "store/errors.h"
#include "store/header_format.h"
#include "store/internal/page_cut.h"
#include "store/tree_format.h"

namespace store {

RawFile::RawFile(Env& env, std::string path) : env_(env), path_(std::move(path)) {}

bool RawFile::open() {
  const int fd = env_.open(path_.c_str(), Env::Access::kReadOnly);
  if (fd < 0) {
    failure_ = OpenFailure::kOpen;
    error_ = errno;
    return false;
  }
  fd_ = UniqueFd(&env_, fd);
  const int64_t size = env_.file_size(fd);
  if (size < 0) {
    failure_ = OpenFailure::kSize;
    error_ = errno;
    return false;
  }
  size_ = static_cast<uint64_t>(size);
  return true;
}

bool RawFile::read(uint64_t position, void* buf, size_t length) const {
  if (!has(position, length)) return false;
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = env_.pread(fd_.get(), out + done, length - done, position + done);
    // pread may deliver fewer bytes than asked, so the loop continues from `done`. A result of 0,
    // as when the file shrank after open(), must end it too, or it would spin forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

RawFile::HeaderRead RawFile::read_header(FileHeader* header) const {
  uint8_t bytes[hdr::kSize];
  if (!read(0, bytes, sizeof bytes))
    return size_ < hdr::kSize ? HeaderRead::kShort : HeaderRead::kFailed;
  *header = FileHeader::decode(bytes);
  return HeaderRead::kRead;
}

bool RawFile::read_resource_header(uint64_t position, ResourceHeader* header) const {
  uint8_t bytes[res::kHeaderSize];
  if (!read(position, bytes, sizeof bytes)) return false;
  *header = ResourceHeader::decode(bytes);
  return true;
}

RawFile::ChainStep RawFile::read_chain_block(uint64_t position, uint64_t end,
                                             BlockHeader* header) const {
  uint8_t bytes[blk::kHeaderSize];
  if (!has(position, sizeof bytes)) return ChainStep::kBeyondFile;
  if (!read(position, bytes, sizeof bytes)) return ChainStep::kFailed;
  *header = BlockHeader::decode(bytes);
  // A header cut between active and free is read as the store reads it: free.
  if (torn_block_marker(position, header->marker)) header->marker = blk::kFree;
  if (!blk::known_marker(header->marker)) return ChainStep::kUnknownMarker;
  // A total of 0 would hold a caller's walk at this block forever; from the header size upwards
  // each step moves on.
  if (header->total < blk::kHeaderSize) return ChainStep::kTooSmall;
  // The sum is 64-bit and cannot wrap. `end` is exclusive: a 64-byte block at 128 fits when end is
  // 192, not when it is 191.
  if (position + header->total > end) return ChainStep::kPastEnd;
  return ChainStep::kBlock;
}

TreeParams tree_params(const FileHeader& h) {
  TreeParams p;
  p.node_size = h.node_size;
  p.key_length = h.key_length;
  p.leaf_capacity = h.leaf_capacity;
  p.branch_capacity = h.branch_capacity;
  p.leaf_entry_limit = h.leaf_entry_limit;
  p.duplicates = h.duplicates_flag != 0;
  p.member_number = static_cast<uint8_t>(h.member_number);
  return p;
}

SpaceKeyFields decode_space_key(const uint8_t* key) {
  return {get_be32(key + kSpaceKeyContainer), get_be32(key + kSpaceKeyTotal),
          get_be32(key + kSpaceKeyPosition)};
}

// params_ is declared before usable_, so it is filled when the validity check reads it.
RawTree::RawTree(const RawFile& file, const FileHeader& header)
    : file_(file),
      header_(header),
      params_(tree_params(header)),
      usable_(tree_params_valid(params_)) {}

RawTree::NodeRead RawTree::read_node(uint32_t position, uint8_t* image) const {
  if (!usable_) return NodeRead::kInvalid;
  // logical_end is the last byte's own position, hence the - 1: 512 bytes at 1024 end at 1535.
  // Widening keeps a position near the 32-bit limit from wrapping past the test.
  if (position == 0 || uint64_t{position} + params_.node_size - 1 > header_.logical_end)
    return NodeRead::kOutside;
  if (!read_image(position, image)) return NodeRead::kShort;
  return validate_node(image, params_) == kOk ? NodeRead::kRead : NodeRead::kInvalid;
}

bool RawTree::read_image(uint32_t position, uint8_t* image) const {
  return file_.read(position, image, params_.node_size);
}

std::vector<RawLeafEntry> RawTree::leaf_entries() const {
  std::vector<RawLeafEntry> out;
  if (!usable_ || header_.root_node == 0) return out;
  std::vector<uint8_t> image(params_.node_size);
  // The view looks into `image`, so each read_node() below changes what it shows.
  const NodeView node(image.data(), params_);
  uint32_t position = header_.root_node;
  for (int level = 0;; ++level) {
    if (level >= kMaxTreeLevels || read_node(position, image.data()) != NodeRead::kRead) return out;
    if (node.is_leaf()) break;
    position = node.child(1);  // a valid non-leaf node has entries
  }
  std::set<uint32_t> seen;
  while (position != 0 && seen.insert(position).second) {
    if (read_node(position, image.data()) != NodeRead::kRead || !node.is_leaf()) break;
    for (int i = 1; i <= node.entry_count(); ++i) {
      const uint8_t* k = node.key(i);
      // The key is copied because the next leaf overwrites the image.
      out.push_back(
          {std::vector<uint8_t>(k, k + params_.key_length), node.record_position(i), position});
    }
    position = node.right();
  }
  return out;
}

}  // namespace store
