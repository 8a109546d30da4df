// Byte layout of the 10-byte block header that starts every block of a variable-length data
// file (little-endian):
//
//   0  2  block_marker  kind of block (markers below)
//   2  4  block_total   size of the whole block, header included
//   6  4  block_length  data bytes in use behind the header
//
// Blocks follow one another without gaps from offset 256 (behind the header node) up to
// logical_end. `BlockHeader` is the decoded value; the caller guarantees 10 readable/writable
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/byte_order.h"

namespace store {

namespace blk {
inline constexpr size_t kHeaderSize = 10;
inline constexpr size_t kMarker = 0;
inline constexpr size_t kTotal = 2;
inline constexpr size_t kLength = 6;

inline constexpr uint16_t kActive = 0xFAFA;
inline constexpr uint16_t kFree = 0xFDFD;
inline constexpr uint16_t kNode = 0xFBBF;
inline constexpr uint16_t kResource = 0xFEFE;
inline constexpr uint16_t kFreeAlt = 0xFCFC;  // never written; read as a free block

inline bool known_marker(uint16_t m) {
  return m == kActive || m == kFree || m == kNode || m == kResource || m == kFreeAlt;
}
}  // namespace blk

struct BlockHeader {
  uint16_t marker = 0;
  uint32_t total = 0;
  uint32_t length = 0;

  static BlockHeader decode(const uint8_t* b) {
    return {get_le16(b + blk::kMarker), get_le32(b + blk::kTotal), get_le32(b + blk::kLength)};
  }
  void encode(uint8_t* b) const {
    put_le16(b + blk::kMarker, marker);
    put_le32(b + blk::kTotal, total);
    put_le32(b + blk::kLength, length);
  }
};

}  // namespace store
