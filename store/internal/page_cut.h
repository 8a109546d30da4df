// Writes a kill can cut. When a fatal signal arrives during a write call, Linux stops the copy
// at a page boundary and returns (the process then dies): the pages before the cut hold the new
// bytes, the ones after the old. Bytes within one page are never split by this. A write whose
// bytes all lie in one page is therefore all-or-nothing under a kill; one that crosses a page
// boundary is not, and the files' consistency must never depend on such a write being whole.
//
// The page is taken as 4096 bytes whatever the machine's page size: every larger page size is
// a multiple of it, so a write within one 4096-byte page is within one page everywhere, and
// copies on different machines choose the same write orders.
#pragma once

#include <cstdint>

#include "store/block_format.h"

namespace store {

inline constexpr uint64_t kCutPage = 4096;

// True when the `length` bytes from `position` lie in more than one page (a kill may cut them).
inline bool crosses_page(uint64_t position, uint64_t length) {
  return length > 1 && position / kCutPage != (position + length - 1) / kCutPage;
}

// True when the write of `next` over `before` (`length` bytes from `position`) changes bytes in
// more than one page: a cut can then leave some of the changed bytes new and others old. A
// write that crosses a boundary but changes bytes on one side only is all-or-nothing still.
inline bool change_crosses_page(uint64_t position, const uint8_t* before, const uint8_t* next,
                                uint64_t length) {
  uint64_t first = length, last = 0;
  for (uint64_t i = 0; i < length; ++i) {
    if (before[i] == next[i]) continue;
    if (first == length) first = i;
    last = i;
  }
  return first < length && (position + first) / kCutPage != (position + last) / kCutPage;
}

// Block headers (store/block_format.h) across a page boundary. A 10-byte header is written in
// one call, so a cut leaves its first page's bytes new and the rest old. The store keeps a cut
// from tearing block_total, which the chain of blocks follows: a split or a merge whose change
// of block_total would cross a boundary is not made (the record keeps its whole block, the free
// block behind stays apart). What a cut can still leave is benign:
//   - a header starting on a page's last byte, changed between active and free, gets a marker
//     of one byte of each kind and the old bytes behind it (torn_block_marker);
//   - a free block whose block_length is not 0 (a release cut behind the marker);
//   - an active block whose block_length is cut (a record's header written behind its bytes).
//     No key names such a block yet: adds and rewrites write the block before its key.
// The store reads the first as a free block; check reports all three as torn-block-header.

// True when a block header at `position` lies across a page boundary.
inline bool block_header_crosses_page(uint64_t position) {
  return crosses_page(position, blk::kHeaderSize);
}

// True when the marker of the header at `position` is the first byte of an active or a free
// marker followed by the second of the other: the cut write of a header that starts on the
// last byte of a page. Such a block is read as free: its block_total is the one written before,
// which the chain still follows, and no key names it (a release writes the header after the
// record's key is gone, an add or a rewrite before its key is there).
inline bool torn_block_marker(uint64_t position, uint16_t marker) {
  if (position % kCutPage != kCutPage - 1) return false;
  const auto low = static_cast<uint8_t>(marker & 0xFF);
  const auto high = static_cast<uint8_t>(marker >> 8);
  return (low == 0xFA && high == 0xFD) || (low == 0xFD && high == 0xFA);
}

}  // namespace store
