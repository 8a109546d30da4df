// The question record: its in-memory form and its packed file form.
//
// `QuestionRecord` is one question as the screens edit it: fifteen fixed-width fields back to back
// (2036 bytes, the last 2 spare). On file a question is a packed record: the 12-byte fixed part
// (class code and question number, as in memory), then thirteen NUL-terminated strings, each cut
// to its text. `RecordLayout` describes the fields as three parallel tables (address, width, type)
// that `pack_record` and `unpack_record` walk; the fixed fields must be adjacent in memory, since
// both routines copy them as one run starting at the first field's address.
//
// Ownership: the routines own nothing; they take every buffer as a parameter.
//
// Malformed input: a packed record that did not come from this program (a string longer than its
// field, a missing NUL, a record that ends early) is cut, never refused. `unpack_record` writes
// each string cut to its field's width minus one and always NUL-terminated inside the field,
// skips the rest of an over-long string so the following fields stay in step, never reads past
// the given length, treats a record that ends early as ending every remaining string empty (and
// zero-fills fixed bytes beyond the end), and returns false so that the caller can warn.
// `pack_record` likewise never reads past a string field: a field with no NUL within its width is
// packed cut to its width minus one.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace question {

inline constexpr int kRecordFieldCount = 15;
inline constexpr std::size_t kRecordSize = 2036;
inline constexpr std::size_t kTextFieldSize = 1000;  // question, answer, response
inline constexpr std::size_t kReservedFieldSize = 2;
inline constexpr std::size_t kClassCodeSize = 8;   // at most 7 characters and a NUL
inline constexpr std::size_t kFixedPartSize = 12;  // class code and question number
inline constexpr std::size_t kPackedBufferSize = 2036;
inline constexpr int32_t kMinPackedLength = 25;  // 12 fixed bytes and 13 empty strings
inline constexpr std::size_t kMaxClassLength = kClassCodeSize - 1;
inline constexpr std::size_t kMaxTextLength = 998;  // a question or answer as typed
static_assert(kMaxTextLength < kTextFieldSize);

// A class code's 8 bytes, NUL-padded, as they stand in the fixed part and lead the index key.
using ClassCode = std::array<char, kClassCodeSize>;

// Field type codes of the layout's type table. Codes 0 and 1 are copied unchanged alike.
inline constexpr uint8_t kFieldFixedText = 0;
inline constexpr uint8_t kFieldBinary = 1;
inline constexpr uint8_t kFieldString = 2;

// The question number is kept as a native int32_t, which is the "low byte first" form of the
// record only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the record layout is little-endian");

struct QuestionRecord {
  char ts_classno[kClassCodeSize];   // upper-case class code, NUL-padded
  int32_t ts_questno;                // question number, from 1 within a class
  char ts_question[kTextFieldSize];  // NUL-terminated, at most 998 characters typed
  char ts_answer[kTextFieldSize];    // NUL-terminated, at most 998 characters typed
  char ts_reserved1[kReservedFieldSize];
  char ts_reserved2[kReservedFieldSize];
  char ts_reserved3[kReservedFieldSize];
  char ts_reserved4[kReservedFieldSize];
  char ts_reserved5[kReservedFieldSize];
  char ts_reserved6[kReservedFieldSize];
  char ts_reserved7[kReservedFieldSize];
  char ts_reserved8[kReservedFieldSize];
  char ts_reserved9[kReservedFieldSize];
  char ts_reserved10[kReservedFieldSize];
  char ts_unused[kReservedFieldSize];
  char spare[2];  // always zero
};

static_assert(sizeof(QuestionRecord) == kRecordSize);
static_assert(offsetof(QuestionRecord, ts_classno) == 0);
static_assert(offsetof(QuestionRecord, ts_questno) == 8);
static_assert(offsetof(QuestionRecord, ts_question) == 12);
static_assert(offsetof(QuestionRecord, ts_answer) == 1012);
static_assert(offsetof(QuestionRecord, ts_reserved1) == 2012);
static_assert(offsetof(QuestionRecord, ts_reserved10) == 2030);
static_assert(offsetof(QuestionRecord, ts_unused) == 2032);
static_assert(offsetof(QuestionRecord, spare) == 2034);

// Three parallel tables, one entry per field in record order. Filled once by `init_record_layout`.
struct RecordLayout {
  char* field_address[kRecordFieldCount];   // each field inside the target record
  int32_t field_length[kRecordFieldCount];  // 8, 4, 1000, 1000, then 2 eleven times
  uint8_t field_type[kRecordFieldCount];    // 0, 1, then 2 thirteen times
};

// Fills `layout` to describe `target`.
void init_record_layout(RecordLayout& layout, QuestionRecord& target);

// Zeroes all of `record` and copies `class_code` into `ts_classno` (at most 7 characters; the
// class code need not hold a NUL within its 8 bytes).
void reset_current_record(QuestionRecord& record, const char (&class_code)[kClassCodeSize]);

// Packs the fields into `packed` and returns the packed length. `packed` must hold at least the
// sum of the field widths (2034 for the question layout; the packed record buffer has 2036). A
// string field with no NUL within its width is packed cut to its width minus one.
int32_t pack_record(char* packed, const char* const* field_address, const int32_t* field_length,
                    const uint8_t* field_type, int field_count);

// Unpacks the `packed_length` bytes at `packed` into the fields (see the top of this header for
// malformed input). Returns true when the record was well-formed: it holds all the fixed bytes and
// every string with its NUL, each short enough for its field. Bytes after the last string are
// ignored. String bytes of a field past the copied NUL are left as they were.
bool unpack_record(const char* packed, int32_t packed_length, char* const* field_address,
                   const int32_t* field_length, const uint8_t* field_type, int field_count);

}  // namespace question
