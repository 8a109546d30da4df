// The blocks of a variable-length data file: what the block operations of the store promise.
//
// A data file is a chain of blocks from offset 256 to logical_end (store/block_format.h). Free
// blocks are recorded in the file's free-space index (store/internal/space_host.h), one space
// key per block. The operations (members of StoreImpl, in data_file.cpp):
//
//   allocate_block   best fit: the first space key not below (container_id, NEEDED, 0) whose
//                    block lock can be had and whose key is still there after the lock; its key
//                    is deleted and serial_counter raised. Without one, a block is appended at
//                    the logical end. Either way the block lock on it stays held.
//   write_block      writes the record and its header; a tail above kSplitLimit bytes (and
//                    above a block header and a fixed part) becomes a free block of its own.
//   release_block    marks the block free, first merging the free block right behind it when
//                    that one's record lock and key can be had, records it in the free-space
//                    index and lets the own block lock go. A failure leaves the block (and the
//                    one behind it) as they were.
//   read_fixed_part  the block header and the record's first record_length bytes.
//   read_record      the whole record.
//
// Errors are the store's numbers: 29/30 position 0 or beyond the end, 33 no buffer, 123 unknown
// marker, 146 a space key could not be deleted, 147 a reused block not marked free, 148 record
// does not fit, 153 buffer too small, 158 not an active record, 159 write at 0, 160 empty block.
#pragma once

#include <cstdint>

#include "store/block_format.h"
#include "store/internal/page_cut.h"

namespace store {

// A block is split when the bytes it has left over exceed this (and a header plus a fixed part).
inline constexpr uint32_t kSplitLimit = 64;

// The bytes a block of `total` at `position` keeps for a record needing `needed` (header
// included) in a file of fixed part `fixed_length`: all of them, or `needed` when the rest is
// split off. Shortening the block changes its block_total alone; where that change would cross
// a page boundary a cut could leave a total of old and new bytes, and the chain would go astray
// behind it, so the record keeps the whole block instead (store/internal/page_cut.h).
inline uint32_t kept_on_write(uint64_t position, uint32_t total, uint32_t needed,
                              uint32_t fixed_length) {
  const uint32_t remainder = total - needed;
  const bool split = remainder > blk::kHeaderSize + fixed_length && remainder > kSplitLimit;
  if (!split) return total;
  if (block_header_crosses_page(position)) {
    uint8_t before[blk::kHeaderSize], after[blk::kHeaderSize];
    BlockHeader{blk::kActive, total, 0}.encode(before);
    BlockHeader{blk::kActive, needed, 0}.encode(after);
    if (change_crosses_page(position, before, after, blk::kHeaderSize)) return total;
  }
  return needed;
}

}  // namespace store
