// The 128-byte file header of a data or index file, decoded into named fields.
//
// `FileHeader` is a plain value: the file slot owns one copy per open file, which every header
// read overwrites and every header write writes out. `decode` and `encode` translate between the
// struct and the on-disk bytes laid out in header_format.h; reserved bytes are ignored on decode
// and written as 0 on encode.
#pragma once

#include <cstdint>
#include <vector>

#include "store/header_format.h"

namespace store {

struct FileHeader {
  uint32_t physical_end = 0;
  uint32_t delete_stack_head = 0;
  uint32_t logical_end = 0;
  uint32_t resource_anchor = 0;
  uint32_t serial_counter = 0;
  uint32_t entry_count = 0;
  uint32_t root_node = 0;
  uint16_t format_stamp = 0;
  uint16_t node_size = 0;
  uint16_t record_length = 0;
  uint16_t extension_size = 0;
  uint16_t file_mode = 0;
  uint16_t permanent_mode = 0;
  uint16_t leaf_capacity = 0;
  uint16_t branch_capacity = 0;
  uint8_t update_flag = 0;
  uint8_t key_type = 0;
  uint8_t duplicates_flag = 0;
  uint8_t key_option_flag = 0;
  uint8_t padding_byte = 0;
  uint8_t format_code_1 = 0;
  uint8_t format_code_2 = 0;
  uint16_t file_kind = 0;
  uint16_t key_length = 0;
  uint16_t member_count = 0;
  uint16_t member_number = 0;
  uint32_t first_leaf = 0;
  uint32_t container_id = 0;
  uint32_t header_position = 0;
  uint16_t container_kind = 0;
  uint16_t leaf_entry_limit = 0;
  uint16_t name_limit = 0;
  uint16_t definition_flags = 0;

  // Reads the fields from `bytes[0..127]`.
  static FileHeader decode(const uint8_t* bytes);
  // Writes all 128 bytes to `out[0..127]`, reserved bytes as 0.
  void encode(uint8_t* out) const;

  bool operator==(const FileHeader&) const = default;
};

// One named field with its value widened to 32 bits, in the order of the header.
struct HeaderField {
  const char* name;
  uint32_t value;
};

// Every named field of `h`, in header order (for listings such as drillpad-admin info).
std::vector<HeaderField> header_fields(const FileHeader& h);

}  // namespace store
