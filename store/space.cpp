// Taking space at the logical end of a file, and the append path of the block allocator.

#include <algorithm>
#include <vector>

#include "store/block_format.h"
#include "store/internal/store_impl.h"

namespace store {

Error StoreImpl::extend_file(int file_no, uint32_t size, uint32_t* position) {
  *position = 0;
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  FileHeader& h = s->header;
  const uint64_t start = uint64_t{h.logical_end} + 1;
  const uint64_t new_end = uint64_t{h.logical_end} + size;
  if (start > UINT32_MAX || new_end > UINT32_MAX) return fail(kFileTooLarge, file_no);
  h.logical_end = static_cast<uint32_t>(new_end);
  *position = static_cast<uint32_t>(start);
  if (h.physical_end >= h.logical_end) return kOk;

  const uint32_t ext = h.extension_size;
  if (ext == 0 || ext <= size) {
    // The file grows on the disk when the new block is written.
    h.physical_end = h.logical_end;
    return kOk;
  }
  const uint64_t old_end = h.physical_end;
  const uint64_t grown = old_end < ext ? ext - 1u : old_end + ext;
  if (grown < h.logical_end || grown > UINT32_MAX) {
    h.physical_end = h.logical_end;
    return kOk;
  }
  // Pre-extension: the bytes ahead of need are written as 0xFF now. A failure only means the
  // file is not grown ahead. The descriptor is not closed and reopened afterwards as it would
  // be to make the size stick elsewhere: the written bytes are in the file already, and a reopen
  // would drop the locks the caller holds.
  h.physical_end = static_cast<uint32_t>(grown);
  for (uint64_t at = old_end + 1; at <= grown;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(fill_buffer_.size(), grown + 1 - at));
    if (write_at(file_no, static_cast<uint32_t>(at), fill_buffer_.data(), n) != kOk) {
      h.physical_end = h.logical_end;
      break;
    }
    at += n;
  }
  return kOk;
}

Error StoreImpl::allocate_block(int file_no, uint32_t record_length, uint32_t* position,
                                uint32_t* block_total, const void* record, bool* written) {
  *position = 0;
  if (written != nullptr) *written = false;
  FileSlot* s = nullptr;
  if (const Error r = open_slot(file_no, &s)) return r;
  if (s->header.file_kind != hdr::kVariableDataFile) return fail(kNotVariableLength, file_no);
  const uint64_t needed = uint64_t{record_length} + blk::kHeaderSize;
  if (needed > UINT32_MAX) return fail(kLengthOverflow, file_no);
  // A recorded free block (best fit) first; without one the block is appended at the end.
  uint32_t total = static_cast<uint32_t>(needed);
  // A block taken for a record (an add's, a rewrite's) and split when it is written gives its
  // tail back to the index in the same operation: the two count changes are written as one.
  const bool split_held = record != nullptr;
  Error reused = reuse_free_block(file_no, total, position, &total, split_held);
  if (space_index_damaged(reused)) {
    // A free-space index found damaged (a node write cut by a kill) is rebuilt from the chain
    // of blocks, which it only repeats, and searched once more. Failing that, it only costs
    // the reuse: the block goes at the end instead.
    *position = 0;
    total = static_cast<uint32_t>(needed);
    if (rebuild_space_index(file_no, s->header.root_node) == kOk)
      reused = reuse_free_block(file_no, total, position, &total, split_held);
    if (space_index_damaged(reused)) {
      reused = kOk;
      *position = 0;
      total = static_cast<uint32_t>(needed);
    }
  }
  if (reused != kOk) return reused;
  if (*position == 0) {
    if (const Error r = append_block(file_no, total, position, record)) return r;
    if (written != nullptr) *written = record != nullptr;
  }
  if (block_total != nullptr) *block_total = total;
  return kOk;
}

// Appends a block of `needed` bytes under the header lock and keeps the block lock on it. With
// `record` (needed - header bytes long) the block is written whole, record included.
Error StoreImpl::append_block(int file_no, uint32_t needed, uint32_t* position,
                              const void* record) {
  FileSlot& s = slot(file_no);
  const uint32_t header_lock = s.rest_pos;
  if (const Error r = lock_header(file_no, header_lock)) return r;
  // On every failure path below the failure met is the one reported; an unlock that fails as
  // well is dropped.
  if (const Error r = read_header(file_no)) {
    (void)unlock_header(file_no, header_lock);
    return r;
  }
  const FileHeader before = s.header;
  // Gives up without writing the header; the in-memory copy goes back to the disk's.
  auto give_up = [&](Error error) {
    s.header = before;
    (void)unlock_header(file_no, header_lock);
    return fail(error, file_no);
  };
  if (++s.header.serial_counter == 0) return give_up(kSerialWrapped);
  uint32_t pos = 0;
  if (const Error r = extend_file(file_no, needed, &pos)) return give_up(r);
  if (const Error r = lock_block(file_no, pos)) return give_up(r);
  // The block reaches the file before the header that makes it part of the chain: a copy that
  // reads the new logical_end finds a block there, never bytes not yet written. A block written
  // with its record is not yet in the index, so nobody reads the record before its add ends.
  const uint32_t record_length = record != nullptr ? needed - blk::kHeaderSize : 0;
  const uint8_t* image =
      block_image(BlockHeader{blk::kActive, needed, record_length}, record, record_length);
  bool header_locked = true;
  Error r = write_at(file_no, pos, image, blk::kHeaderSize + record_length);
  // A block written without its record still has all its bytes in the file before a header
  // claims them (as zeros, the bytes a hole would read as): on a full disk the header must not
  // name bytes that do not exist. What the file held before, and what extend_file filled
  // ahead, is there already.
  const uint64_t block_end = uint64_t{pos} + needed;  // one past the block's last byte
  const uint64_t held_end = uint64_t{before.physical_end} + 1;
  if (r == kOk && record == nullptr && s.header.physical_end == s.header.logical_end &&
      block_end > held_end) {
    const uint64_t from = std::max<uint64_t>(held_end, pos + blk::kHeaderSize);
    const std::vector<uint8_t> zeros(static_cast<size_t>(block_end - from), 0);
    r = write_at(file_no, static_cast<uint32_t>(from), zeros.data(),
                 static_cast<uint32_t>(zeros.size()));
  }
  if (r == kOk) r = write_header_both(file_no);
  if (r == kOk) {
    r = unlock_header(file_no, header_lock);
    header_locked = false;
  }
  if (r != kOk) {
    if (header_locked) {
      s.header = before;
      (void)unlock_header(file_no, header_lock);
    }
    (void)unlock_block(file_no, pos);
    return fail(r, file_no);
  }
  *position = pos;
  return kOk;
}

}  // namespace store
