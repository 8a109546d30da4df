// The file definition a caller gives the store: one IsamFileDef for the data file, its
// IsamIndexDef entries and their IsamKeySegment entries.
//
// The caller owns every structure and string pointed to and keeps them alive while the file set
// is open; the store writes only `data_file_no`. Field order and widths are fixed: an image of
// these structures is stored inside the data file when the file set is created.
#pragma once

#include <cstdint>

namespace store {

// Data file mode bits.
inline constexpr uint16_t kModeShared = 0x0001;
inline constexpr uint16_t kModePermanent = 0x0002;
inline constexpr uint16_t kModeVariable = 0x0004;
inline constexpr uint16_t kModeReadOnly = 0x0008;

struct IsamKeySegment {
  int16_t record_offset;  // first record byte of the segment
  int16_t byte_count;     // bytes taken from the record
  int16_t transform;      // 0 = copy, 1 = reverse (low-byte-first integer written high byte first)
};

struct IsamIndexDef {
  int16_t key_len;
  int16_t key_kind;          // 0: keys stored whole
  int16_t allow_duplicates;  // 0: unique keys
  int16_t skip_null_keys;    // 1: a key of only pad_char bytes is not indexed
  int16_t pad_char;
  int16_t segment_count;
  const IsamKeySegment* segment_defs;
  const char* index_name;
  const char* index_file_name;           // null: the index lives in base name + ".idx"
  const unsigned char* collating_table;  // null: plain unsigned byte order
  const unsigned char* pad_byte_source;  // null: padding byte stays as created
};

struct IsamFileDef {
  const char* file_name;      // base name of both files, without extension
  int16_t requested_file_no;  // -1: the store chooses
  uint16_t fixed_length;
  uint16_t data_extension;
  uint16_t data_mode;
  int16_t index_count;
  uint16_t index_extension;
  uint16_t index_mode;
  const IsamIndexDef* index_defs;
  const char* first_field;
  const char* last_field;
  int16_t data_file_no;  // written by the store; -1 when closed
};

}  // namespace store
