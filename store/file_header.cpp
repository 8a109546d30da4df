/*
 * Translates a file header between its raw bytes and a struct, and lists the struct's fields by
 * name. A header read passes through decode into the slot's copy, the store changes fields there,
 * and encode turns the copy back into bytes for writing. All three functions name the same set of
 * fields, so a field added to one must be added to the others, or its value is lost on the next
 * write or missing from the listing.
 */
#include "store/file_header.h"

#include <cstring>

#include "store/byte_order.h"

namespace store {

// Any byte pattern decodes, since no value is tested here. open_file checks the kind, node size,
// stamp, key length and member count once read_header has stored the result.
FileHeader FileHeader::decode(const uint8_t* b) {
  using namespace hdr;
  FileHeader h;
  h.physical_end = get_le32(b + kPhysicalEnd);
  h.delete_stack_head = get_le32(b + kDeleteStackHead);
  // This is the offset of the last byte, not a size. A new fixed-length file with 100-byte records
  // gets (128 + 99) / 100 * 100 - 1 = 199, so 200 bytes are filled.
  h.logical_end = get_le32(b + kLogicalEnd);
  h.resource_anchor = get_le32(b + kResourceAnchor);
  h.serial_counter = get_le32(b + kSerialCounter);
  h.entry_count = get_le32(b + kEntryCount);
  h.root_node = get_le32(b + kRootNode);
  h.format_stamp = get_le16(b + kFormatStamp);
  h.node_size = get_le16(b + kNodeSize);
  h.record_length = get_le16(b + kRecordLength);
  h.extension_size = get_le16(b + kExtensionSize);
  h.file_mode = get_le16(b + kFileMode);
  h.permanent_mode = get_le16(b + kPermanentMode);
  h.leaf_capacity = get_le16(b + kLeafCapacity);
  h.branch_capacity = get_le16(b + kBranchCapacity);
  h.update_flag = b[kUpdateFlag];
  h.key_type = b[kKeyType];
  h.duplicates_flag = b[kDuplicatesFlag];
  h.key_option_flag = b[kKeyOptionFlag];
  h.padding_byte = b[kPaddingByte];
  h.format_code_1 = b[kFormatCode1];
  h.format_code_2 = b[kFormatCode2];
  h.file_kind = get_le16(b + kFileKind);
  h.key_length = get_le16(b + kKeyLength);
  h.member_count = get_le16(b + kMemberCount);
  h.member_number = get_le16(b + kMemberNumber);
  h.first_leaf = get_le32(b + kFirstLeaf);
  h.container_id = get_le32(b + kContainerId);
  // open_file finds the member headers from this value: with 0 here, member 2 is read at 0 + 128 *
  // 2 = 256.
  h.header_position = get_le32(b + kHeaderPosition);
  h.container_kind = get_le16(b + kContainerKind);
  h.leaf_entry_limit = get_le16(b + kLeafEntryLimit);
  h.name_limit = get_le16(b + kNameLimit);
  h.definition_flags = get_le16(b + kDefinitionFlags);
  return h;
}

// Callers may write only a slice of the result, taken at the same offset as in the header, but the
// buffer must still hold the full header size.
void FileHeader::encode(uint8_t* b) const {
  using namespace hdr;
  // Must come before the field writes, which it would otherwise erase. Callers pass uninitialised
  // stack arrays, whose leftover bytes would reach the disk in the gaps between fields.
  std::memset(b, 0, kSize);
  put_le32(b + kPhysicalEnd, physical_end);
  put_le32(b + kDeleteStackHead, delete_stack_head);
  put_le32(b + kLogicalEnd, logical_end);
  put_le32(b + kResourceAnchor, resource_anchor);
  put_le32(b + kSerialCounter, serial_counter);
  put_le32(b + kEntryCount, entry_count);
  put_le32(b + kRootNode, root_node);
  put_le16(b + kFormatStamp, format_stamp);
  put_le16(b + kNodeSize, node_size);
  put_le16(b + kRecordLength, record_length);
  put_le16(b + kExtensionSize, extension_size);
  put_le16(b + kFileMode, file_mode);
  put_le16(b + kPermanentMode, permanent_mode);
  put_le16(b + kLeafCapacity, leaf_capacity);
  put_le16(b + kBranchCapacity, branch_capacity);
  // close_file writes this one byte alone, so that an old header copy does not undo changes made
  // by others sharing the file.
  b[kUpdateFlag] = update_flag;
  b[kKeyType] = key_type;
  b[kDuplicatesFlag] = duplicates_flag;
  b[kKeyOptionFlag] = key_option_flag;
  b[kPaddingByte] = padding_byte;
  b[kFormatCode1] = format_code_1;
  b[kFormatCode2] = format_code_2;
  put_le16(b + kFileKind, file_kind);
  put_le16(b + kKeyLength, key_length);
  put_le16(b + kMemberCount, member_count);
  put_le16(b + kMemberNumber, member_number);
  put_le32(b + kFirstLeaf, first_leaf);
  put_le32(b + kContainerId, container_id);
  put_le32(b + kHeaderPosition, header_position);
  put_le16(b + kContainerKind, container_kind);
  put_le16(b + kLeafEntryLimit, leaf_entry_limit);
  put_le16(b + kNameLimit, name_limit);
  put_le16(b + kDefinitionFlags, definition_flags);
}

// The values are copies that don't follow later changes to the header, while the names are string
// literals and stay valid after it is gone.
std::vector<HeaderField> header_fields(const FileHeader& h) {
  return {
      {"physical_end", h.physical_end},
      {"delete_stack_head", h.delete_stack_head},
      {"logical_end", h.logical_end},
      {"resource_anchor", h.resource_anchor},
      {"serial_counter", h.serial_counter},
      {"entry_count", h.entry_count},
      {"root_node", h.root_node},
      {"format_stamp", h.format_stamp},
      {"node_size", h.node_size},
      {"record_length", h.record_length},
      {"extension_size", h.extension_size},
      {"file_mode", h.file_mode},
      {"permanent_mode", h.permanent_mode},
      {"leaf_capacity", h.leaf_capacity},
      {"branch_capacity", h.branch_capacity},
      {"update_flag", h.update_flag},
      {"key_type", h.key_type},
      {"duplicates_flag", h.duplicates_flag},
      {"key_option_flag", h.key_option_flag},
      {"padding_byte", h.padding_byte},
      {"format_code_1", h.format_code_1},
      {"format_code_2", h.format_code_2},
      {"file_kind", h.file_kind},
      {"key_length", h.key_length},
      {"member_count", h.member_count},
      {"member_number", h.member_number},
      {"first_leaf", h.first_leaf},
      {"container_id", h.container_id},
      {"header_position", h.header_position},
      {"container_kind", h.container_kind},
      {"leaf_entry_limit", h.leaf_entry_limit},
      {"name_limit", h.name_limit},
      {"definition_flags", h.definition_flags},
  };
}

}  // namespace store
