// Byte layout of resource records and of the definition directory (little-endian).
//
// Resource header, 22 bytes; its first 10 bytes have the layout of a block header:
//   0  2  marker         0xFEFE
//   2  4  total          size of the whole record, header included
//   6  4  length         data bytes in use behind the header
//  10  4  container_id   copied from the file header
//  14  4  next_resource  next record of the circular chain
//  18  4  prev_resource  previous record of the chain
// Resource data starts with the first identifier (4), the second identifier (4) and a
// NUL-terminated name. The chain is kept in ascending order of the identifier pair; the anchor
// (0, 0, empty name: 9 data bytes) comes first.
//
// Definition directory data (identifiers (0, 1) in a data file, name "IS!DEF"):
//   0  4  first identifier     4  4  second identifier    8  8  name, NUL-padded
//  16  4  end of the used area (offset within the data)
//  20  4  time of the last change, seconds since 1970
//  24 256 32 slots of 8 bytes: contents offset (4), room (2), used length (2)
// 280      slot contents, each at its offset
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/byte_order.h"

namespace store {

namespace res {
inline constexpr size_t kHeaderSize = 22;
inline constexpr size_t kMarker = 0;
inline constexpr size_t kTotal = 2;
inline constexpr size_t kLength = 6;
inline constexpr size_t kContainerId = 10;
inline constexpr size_t kNext = 14;
inline constexpr size_t kPrev = 18;
inline constexpr uint16_t kMarkerValue = 0xFEFE;

inline constexpr size_t kIdPrefixSize = 8;  // the two identifiers at the start of the data
inline constexpr uint32_t kAnchorDataLength = 9;

inline constexpr uint32_t kDataDirectoryId = 1;   // (0, 1): definition directory of a data file
inline constexpr uint32_t kIndexDirectoryId = 3;  // (0, 3): directory of an index file
inline constexpr char kDirectoryName[] = "IS!DEF";
inline constexpr size_t kDirName = 8;
inline constexpr size_t kDirNameSize = 8;
inline constexpr size_t kDirUsedEnd = 16;
inline constexpr size_t kDirTime = 20;
inline constexpr size_t kDirSlots = 24;
inline constexpr size_t kDirSlotSize = 8;
inline constexpr int kDirSlotCount = 32;
inline constexpr size_t kDirContents = 280;
inline constexpr uint32_t kDirMinLength = 2026;  // keeps a new directory record at 2048 bytes
inline constexpr int kDefinitionSlot = 0;
inline constexpr int kCachedItemSlot = 1;  // the item an open keeps in memory
}  // namespace res

struct ResourceHeader {
  uint16_t marker = 0;
  uint32_t total = 0;
  uint32_t length = 0;
  uint32_t container_id = 0;
  uint32_t next = 0;
  uint32_t prev = 0;

  static ResourceHeader decode(const uint8_t* b) {
    return {get_le16(b + res::kMarker),      get_le32(b + res::kTotal), get_le32(b + res::kLength),
            get_le32(b + res::kContainerId), get_le32(b + res::kNext),  get_le32(b + res::kPrev)};
  }
  void encode(uint8_t* b) const {
    put_le16(b + res::kMarker, marker);
    put_le32(b + res::kTotal, total);
    put_le32(b + res::kLength, length);
    put_le32(b + res::kContainerId, container_id);
    put_le32(b + res::kNext, next);
    put_le32(b + res::kPrev, prev);
  }
};

}  // namespace store
