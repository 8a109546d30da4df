// Byte layout of the 128-byte file header at the start of every data and index file.
//
// Shared by the encoder and the decoder (file_header.cpp) and by anyone who pokes header bytes
// directly. All multi-byte fields are little-endian and unsigned. Bytes not named here are
// reserved: written as 0, never read.
//
//   0 physical_end     4 | 40 format_stamp     2 | 60 padding_byte    1 | 80 header_position  4
//   4 delete_stack_head 4| 42 node_size        2 | 61 format_code_1   1 | 92 container_kind   2
//   8 logical_end      4 | 44 record_length    2 | 62 format_code_2   1 | 94 leaf_entry_limit 2
//  12 resource_anchor  4 | 46 extension_size   2 | 64 file_kind       2 | 96 name_limit       2
//  20 serial_counter   4 | 48 file_mode        2 | 66 key_length      2 |100 definition_flags 2
//  24 entry_count      4 | 50 permanent_mode   2 | 68 member_count    2 |
//  28 root_node        4 | 52 leaf_capacity    2 | 70 member_number   2 |
//                        | 54 branch_capacity  2 | 72 first_leaf      4 |
//                        | 56 update_flag      1 | 76 container_id    4 |
//                        | 57 key_type         1 |
//                        | 58 duplicates_flag  1 |
//                        | 59 key_option_flag  1 |
//
// The header is written in two halves: the prefix (bytes 0-11: the three size fields) at the
// header position, and the rest (bytes 12-127) twelve bytes further on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace store::hdr {

inline constexpr size_t kSize = 128;
inline constexpr size_t kPrefixSize = 12;
inline constexpr size_t kRestOffset = 12;
inline constexpr size_t kRestSize = kSize - kRestOffset;

inline constexpr size_t kPhysicalEnd = 0;
inline constexpr size_t kDeleteStackHead = 4;
inline constexpr size_t kLogicalEnd = 8;
inline constexpr size_t kResourceAnchor = 12;
inline constexpr size_t kSerialCounter = 20;
inline constexpr size_t kEntryCount = 24;
inline constexpr size_t kRootNode = 28;
inline constexpr size_t kFormatStamp = 40;
inline constexpr size_t kNodeSize = 42;
inline constexpr size_t kRecordLength = 44;
inline constexpr size_t kExtensionSize = 46;
inline constexpr size_t kFileMode = 48;
inline constexpr size_t kPermanentMode = 50;
inline constexpr size_t kLeafCapacity = 52;
inline constexpr size_t kBranchCapacity = 54;
inline constexpr size_t kUpdateFlag = 56;
inline constexpr size_t kKeyType = 57;
inline constexpr size_t kDuplicatesFlag = 58;
inline constexpr size_t kKeyOptionFlag = 59;
inline constexpr size_t kPaddingByte = 60;
// The bits of a file's mode that creation keeps in permanent_mode.
inline constexpr uint16_t kPermanentModeBits = 0x06F4;
// What creation writes at kPaddingByte of an index file; nothing changes it later.
inline constexpr uint8_t kIndexPadding = 0x20;
inline constexpr size_t kFormatCode1 = 61;
inline constexpr size_t kFormatCode2 = 62;
inline constexpr size_t kFileKind = 64;
inline constexpr size_t kKeyLength = 66;
inline constexpr size_t kMemberCount = 68;
inline constexpr size_t kMemberNumber = 70;
inline constexpr size_t kFirstLeaf = 72;
inline constexpr size_t kContainerId = 76;
inline constexpr size_t kHeaderPosition = 80;
inline constexpr size_t kContainerKind = 92;
inline constexpr size_t kLeafEntryLimit = 94;
inline constexpr size_t kNameLimit = 96;
inline constexpr size_t kDefinitionFlags = 100;

// Constant values every header carries.
inline constexpr uint16_t kFormatStampValue = 129;
inline constexpr uint8_t kFormatCodeValue = 2;
inline constexpr uint16_t kNameLimitValue = 255;

// file_kind values.
inline constexpr uint16_t kFixedDataFile = 0;
inline constexpr uint16_t kIndexFile = 1;
inline constexpr uint16_t kVariableDataFile = 2;

// update_flag values with a meaning of their own.
inline constexpr uint8_t kUpdateMarked = 0x52;     // set by an open that found the flag non-zero
inline constexpr uint8_t kUpdateDamaged = 0x63;    // refuses every open
inline constexpr uint8_t kUpdateTransient = 0xFF;  // cleared to 0 when the file is closed

}  // namespace store::hdr
