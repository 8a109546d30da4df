/*
 * Moves a question between fixed-width fields in memory and one packed run of bytes. Both
 * directions walk the same address, width and type tables in step, so init_record_layout has to
 * fill them for the record in question before either runs. Strings are reached through their own
 * table addresses, while the fixed fields share one cursor that starts at the first field. Packing
 * drops what lies behind each string's NUL, and unpacking finds the borders again by searching for
 * those NULs.
 */
#include "question/record.h"

#include <cstring>

namespace question {

void init_record_layout(RecordLayout& layout, QuestionRecord& target) {
  // This order is the order on file, and the overrides below the loop address the first four
  // entries by position, so the two must change together.
  char* const addresses[kRecordFieldCount] = {
      target.ts_classno,   reinterpret_cast<char*>(&target.ts_questno),
      target.ts_question,  target.ts_answer,
      target.ts_reserved1, target.ts_reserved2,
      target.ts_reserved3, target.ts_reserved4,
      target.ts_reserved5, target.ts_reserved6,
      target.ts_reserved7, target.ts_reserved8,
      target.ts_reserved9, target.ts_reserved10,
      target.ts_unused,
  };
  for (int i = 0; i < kRecordFieldCount; ++i) {
    layout.field_address[i] = addresses[i];
    layout.field_type[i] = kFieldString;
    // Two-byte string is the right entry for the eleven reserved fields; the first four get their
    // own below.
    layout.field_length[i] = static_cast<int32_t>(kReservedFieldSize);
  }
  layout.field_type[0] = kFieldFixedText;
  layout.field_length[0] = static_cast<int32_t>(sizeof target.ts_classno);
  layout.field_type[1] = kFieldBinary;
  layout.field_length[1] = static_cast<int32_t>(sizeof target.ts_questno);
  layout.field_length[2] = static_cast<int32_t>(sizeof target.ts_question);
  layout.field_length[3] = static_cast<int32_t>(sizeof target.ts_answer);
}

void reset_current_record(QuestionRecord& record, const char (&class_code)[kClassCodeSize]) {
  std::memset(&record, 0, sizeof record);
  // Leaves at least the last byte of ts_classno zero, so the code is terminated even when the
  // class buffer is not.
  std::memcpy(record.ts_classno, class_code, strnlen(class_code, kClassCodeSize - 1));
}

int32_t pack_record(char* packed, const char* const* field_address, const int32_t* field_length,
                    const uint8_t* field_type, int field_count) {
  int32_t total = 0;
  char* out = packed;
  // The cursor advances by each fixed width, so the number is read from 8 bytes past the class
  // code and its own table address is not used.
  const char* fixed_source = field_count > 0 ? field_address[0] : nullptr;
  for (int i = 0; i < field_count; ++i) {
    const int32_t width = field_length[i];
    if (field_type[i] == kFieldString) {
      // Bounded by the field: a field without its NUL is cut at width - 1.
      const std::size_t len =
          width > 0 ? strnlen(field_address[i], static_cast<std::size_t>(width - 1)) : 0;
      std::memcpy(out, field_address[i], len);
      // The NUL is written even for an empty field. Texts "q" and "a" give 12 + 2 + 2 + 11 = 27
      // bytes.
      out[len] = '\0';
      out += len + 1;
      total += static_cast<int32_t>(len + 1);
    } else if (width > 0) {
      std::memcpy(out, fixed_source, static_cast<std::size_t>(width));
      fixed_source += width;
      out += width;
      total += width;
    }
  }
  return total;
}

bool unpack_record(const char* packed, int32_t packed_length, char* const* field_address,
                   const int32_t* field_length, const uint8_t* field_type, int field_count) {
  bool well_formed = true;
  const char* in = packed;
  // A negative length counts as zero; otherwise `available` would wrap to a huge size.
  const char* const end = packed + (packed_length > 0 ? packed_length : 0);
  char* fixed_target = field_count > 0 ? field_address[0] : nullptr;
  for (int i = 0; i < field_count; ++i) {
    const int32_t width = field_length[i];
    const std::size_t available = static_cast<std::size_t>(end - in);
    if (field_type[i] == kFieldString) {
      // The string in the record runs to its NUL or to the record's end, whichever comes first.
      const void* nul = available > 0 ? std::memchr(in, '\0', available) : nullptr;
      const std::size_t len =
          nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - in) : available;
      if (nul == nullptr) well_formed = false;
      // Cut to what the field holds with its NUL; the rest of the string is skipped below.
      const std::size_t room = width > 0 ? static_cast<std::size_t>(width - 1) : 0;
      // A 1200-byte question keeps 999 bytes, yet the input still moves on by 1201, to the start
      // of the answer.
      const std::size_t kept = len < room ? len : room;
      if (kept < len) well_formed = false;
      if (width > 0) {
        if (kept > 0) std::memcpy(field_address[i], in, kept);
        field_address[i][kept] = '\0';
      }
      in += nul != nullptr ? len + 1 : len;
    } else if (width > 0) {
      const std::size_t want = static_cast<std::size_t>(width);
      const std::size_t got = available < want ? available : want;
      if (got < want) well_formed = false;
      if (got > 0) std::memcpy(fixed_target, in, got);
      // With only 10 bytes given, the number gets two bytes from the record and two zeros.
      std::memset(fixed_target + got, 0, want - got);
      fixed_target += want;
      in += got;
    }
  }
  return well_formed;
}

}  // namespace question
