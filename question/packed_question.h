// A question as a plain value, its packed record and its index key, for the code that does not
// edit a QuestionRecord: drillpad-admin, the stress and crash drivers, the benchmark, the fuzzers
// and the tests.
//
// The packed record is the one record.h lays out: the fixed part (the class code's 8 bytes, then
// the number low byte first), the question and the answer, then the eleven reserved strings
// empty, each string with its NUL; 25 bytes when both texts are empty. `pack` writes the texts
// whole, however long they are, and the class code's 8 bytes as they stand: the program reads a
// text of more than 999 bytes cut (record.h), so a caller that writes for the program checks its
// input first (rules.h), while the fuzzers and the damage tests may write what it never would.
//
// The index key is the class code's 8 bytes, then the number high byte first, as the file set's
// index builds it from the fixed part (file_set.h). The set operations take a `QuestionKey` as
// the target of the search for one question (prefix length kKeyLength), and the class code
// alone as the target of a class's set (prefix length kClassCodeSize).
//
// Plain values and free functions; the caller owns every buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "question/file_set.h"
#include "question/record.h"

namespace question {

struct Question {
  ClassCode class_code{};
  int32_t number = 0;
  std::string question;
  std::string answer;

  friend bool operator==(const Question&, const Question&) = default;
};

using QuestionKey = std::array<uint8_t, kKeyLength>;

// The first 7 bytes of `text` (up to a NUL), NUL-padded to 8.
ClassCode class_code_of(std::string_view text);
// The class code up to its NUL, or all 8 bytes when it holds none.
std::string class_text(const ClassCode& code);

// The bytes `pack` writes for `q`.
std::size_t packed_length(const Question& q);
// Writes the packed record of `q` to `out` and returns its length.
// REQUIRES: `out` holds packed_length(q) bytes; kPackedBufferSize does for texts of at most
// kMaxTextLength bytes.
std::size_t pack_into(const Question& q, uint8_t* out);
std::vector<uint8_t> pack(const Question& q);

// The question in the first `length` bytes of a packed record. The store does not give a re-read
// record's length back, so `length` may be that of the buffer it was read into: each text runs to
// its NUL or to `length`, whichever comes first, and what follows the answer is not looked at.
// The class code keeps its first 7 bytes (the eighth is always NUL); fixed bytes beyond `length`
// read as zero.
Question unpack(const uint8_t* packed, std::size_t length);

// Why the `length` bytes of a stored record are not a packed record of record.h's layout
// (the fixed part with a class code NUL-padded to its 8 bytes, then the thirteen strings, each
// with its NUL and short enough for its field, the last NUL the record's last byte), or empty
// when they are. The file-set check and repair
// judge every record with it (store::RecordValidator).
std::string packed_record_fault(const uint8_t* record, std::size_t length);

// The question number in a fixed part, as a set operation leaves it in its record buffer.
// REQUIRES: `fixed` holds kFixedPartSize bytes.
int32_t number_of(const uint8_t* fixed);

QuestionKey question_key(const ClassCode& code, int32_t number);

}  // namespace question
