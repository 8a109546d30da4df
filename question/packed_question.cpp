/*
 * Converts questions to and from the packed record the data file holds: the class code and number
 * in a fixed part, then NUL-terminated strings, the question and answer first and the reserved
 * ones empty. pack sizes its buffer with packed_length and fills it with pack_into; unpack
 * reverses this and tolerates short input. packed_record_fault is the strict counterpart, which
 * names the first departure from the format.
 */
#include "question/packed_question.h"

#include <algorithm>
#include <cstring>

namespace question {
namespace {

constexpr std::size_t kNumberAt = offsetof(QuestionRecord, ts_questno);
// Every string field after the question and the answer: the reserved fields, packed empty.
constexpr std::size_t kReservedStrings = kRecordFieldCount - 4;

// The copies below rely on these offsets, so a changed record layout stops the build instead of
// producing wrong records.
static_assert(offsetof(QuestionRecord, ts_classno) == 0 && kNumberAt == kClassCodeSize &&
                  kNumberAt + sizeof(int32_t) == kFixedPartSize,
              "the fixed part is the class code, then the number");

// Records take the low byte first, keys the high byte first. 256 is 00 01 00 00 in a record but 00
// 00 01 00 in a key, where it ranks after 2 (00 00 00 02) when compared byte by byte.
void put_number(int32_t number, uint8_t* at, bool high_byte_first) {
  const auto n = static_cast<uint32_t>(number);
  for (std::size_t i = 0; i < sizeof n; ++i) {
    const std::size_t shift = 8 * (high_byte_first ? sizeof n - 1 - i : i);
    at[i] = static_cast<uint8_t>(n >> shift);
  }
}

// The string at `*at` up to its NUL or `end`; `*at` moves past the NUL.
std::string take_string(const uint8_t* packed, std::size_t end, std::size_t* at) {
  // Clamping keeps `end - begin` from wrapping when the record is shorter than its fixed part.
  // Without a NUL the rest is taken and `*at` becomes `end`, so later calls give empty strings.
  const std::size_t begin = std::min(*at, end);
  const void* nul = std::memchr(packed + begin, 0, end - begin);
  const std::size_t stop =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - packed) : end;
  *at = nul != nullptr ? stop + 1 : end;
  return std::string(reinterpret_cast<const char*>(packed) + begin, stop - begin);
}

}  // namespace

// Stops at a NUL or after kMaxClassLength bytes, so "MATHEMATICS" becomes "MATHEMA". The cleared
// array supplies the closing NULs.
ClassCode class_code_of(std::string_view text) {
  ClassCode code{};
  const std::size_t length = std::min(text.find('\0'), kMaxClassLength);
  std::copy_n(text.data(), std::min(length, text.size()), code.data());
  return code;
}

std::string class_text(const ClassCode& code) {
  return std::string(code.data(), strnlen(code.data(), code.size()));
}

// Must agree with what pack_into writes, since pack allocates exactly this much. Question "2+2"
// with answer "4" takes 12 + 4 + 2 bytes plus one NUL for each reserved string.
std::size_t packed_length(const Question& q) {
  return kFixedPartSize + q.question.size() + 1 + q.answer.size() + 1 + kReservedStrings;
}

// `out` must have room for packed_length(q) bytes. Neither text may hold a NUL, which would read
// back as its end.
std::size_t pack_into(const Question& q, uint8_t* out) {
  std::memcpy(out, q.class_code.data(), kClassCodeSize);
  put_number(q.number, out + kNumberAt, false);
  std::size_t at = kFixedPartSize;
  for (const std::string* text : {&q.question, &q.answer}) {
    std::memcpy(out + at, text->data(), text->size());
    at += text->size();
    out[at++] = 0;
  }
  std::memset(out + at, 0, kReservedStrings);
  return at + kReservedStrings;
}

std::vector<uint8_t> pack(const Question& q) {
  std::vector<uint8_t> packed(packed_length(q));
  pack_into(q, packed.data());
  return packed;
}

// Bytes missing from a short fixed part read as zero. The reserved strings are not looked at.
Question unpack(const uint8_t* packed, std::size_t length) {
  uint8_t fixed[kFixedPartSize] = {};
  std::memcpy(fixed, packed, std::min(length, kFixedPartSize));
  Question q;
  std::memcpy(q.class_code.data(), fixed, kMaxClassLength);
  q.number = number_of(fixed);
  std::size_t at = kFixedPartSize;
  q.question = take_string(packed, length, &at);
  q.answer = take_string(packed, length, &at);
  return q;
}

// Needs the whole fixed part. Each byte is widened before the shift, so the top one cannot
// overflow a signed int: 02 01 00 00 gives 2 + 256 = 258.
int32_t number_of(const uint8_t* fixed) {
  uint32_t n = 0;
  for (std::size_t i = 0; i < sizeof n; ++i) n |= uint32_t{fixed[kNumberAt + i]} << (8 * i);
  return static_cast<int32_t>(n);
}

QuestionKey question_key(const ClassCode& code, int32_t number) {
  QuestionKey key{};
  std::memcpy(key.data(), code.data(), kClassCodeSize);
  put_number(number, key.data() + kClassCodeSize, true);
  return key;
}

std::string packed_record_fault(const uint8_t* record, std::size_t length) {
  // Comes first so that the class code can be read within the record.
  if (length < static_cast<std::size_t>(kMinPackedLength))
    return "shorter than the " + std::to_string(kMinPackedLength) + " bytes of an empty question";
  // The class code: at most 7 bytes, then NULs to its 8 (the record is cleared before the code
  // is copied in, so nothing but NULs ever follows it).
  const void* code_end = std::memchr(record, 0, kClassCodeSize);
  if (code_end == nullptr) return "its class code has no NUL in its 8 bytes";
  for (auto* p = static_cast<const uint8_t*>(code_end); p < record + kClassCodeSize; ++p)
    if (*p != 0) return "its class code is followed by bytes other than NUL";
  QuestionRecord target;
  RecordLayout layout;
  init_record_layout(layout, target);
  std::size_t at = kFixedPartSize;
  for (int i = 0; i < kRecordFieldCount; ++i) {
    if (layout.field_type[i] != kFieldString) continue;
    const auto width = static_cast<std::size_t>(layout.field_length[i]);
    // The guard keeps `length - at` from reaching zero or wrapping once the strings have used up
    // the record.
    const void* nul = at < length ? std::memchr(record + at, 0, length - at) : nullptr;
    if (nul == nullptr)
      return "string " + std::to_string(i - 1) + " of 13 has no NUL before the record's end";
    // The field width counts the NUL, so a text as long as the width is already too long.
    const auto text = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (record + at));
    if (text >= width)
      return "string " + std::to_string(i - 1) + " of 13 has " + std::to_string(text) +
             " bytes, more than its field holds (" + std::to_string(width - 1) + ")";
    at += text + 1;
  }
  if (at != length)
    return "its 13 strings end at byte " + std::to_string(at) + ", not at its length " +
           std::to_string(length) + " (a torn rewrite, or bytes behind the record)";
  return "";
}

}  // namespace question
