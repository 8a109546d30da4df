/*
 * Checks how a raw record and an index definition become an index key. The tests take the question
 * index's definition, change fields where a case needs it, and hand it to build_key with a record.
 * What comes back is a status, the key bytes and a length, and a length of 0 beside kOk marks a
 * null key.
 */
#include "store/key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "store/errors.h"

namespace store {
namespace {

// In question_def the third value is 0 for bytes copied as they stand and 1 for a number whose
// bytes are reversed. 8 + 4 fills the 12-byte key exactly.
const IsamKeySegment kQuestionSegments[] = {{0, 8, 0}, {8, 4, 1}};

IsamIndexDef question_def() {
  IsamIndexDef d{};
  d.key_len = 12;
  d.key_kind = 0;
  d.allow_duplicates = 0;
  d.skip_null_keys = 1;
  d.pad_char = 0x20;
  d.segment_count = 2;
  d.segment_defs = kQuestionSegments;
  return d;
}

TEST(BuildKey, QuestionKeyIsClassAsStoredThenNumberHighByteFirst) {
  // Class "AB" with its NUL padding, number 0x01020304 stored low byte first, then text.
  const uint8_t record[] = {'A', 'B', 0, 0, 0, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 'Q', 0};
  std::array<uint8_t, 12> key{};
  // Starts at a wrong value so that a length build_key fails to set is noticed.
  uint16_t length = 99;
  ASSERT_EQ(build_key(question_def(), record, sizeof record, key.data(), &length), kOk);
  EXPECT_EQ(length, 12);
  const std::array<uint8_t, 12> want = {'A', 'B', 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(key, want);
}

TEST(BuildKey, NullKeysAndTheirLimits) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    int16_t skip_null_keys;
    uint16_t want_length;
  };
  std::vector<uint8_t> blanks(12, 0x20);
  std::vector<uint8_t> blanks_but_last = blanks;
  blanks_but_last[11] = 0x21;
  std::vector<uint8_t> blanks_then_text = blanks;
  blanks_then_text.push_back('x');  // bytes beyond the key do not count
  const Case cases[] = {
      {"all padding", blanks, 1, 0},
      {"all padding, nulls indexed", blanks, 0, 12},
      {"one byte differs", blanks_but_last, 1, 12},
      {"padding key, text behind", blanks_then_text, 1, 0},
  };
  for (const Case& c : cases) {
    IsamIndexDef d = question_def();
    d.skip_null_keys = c.skip_null_keys;
    std::array<uint8_t, 12> key{};
    uint16_t length = 99;
    EXPECT_EQ(build_key(d, c.record.data(), c.record.size(), key.data(), &length), kOk) << c.name;
    EXPECT_EQ(length, c.want_length) << c.name;
  }
}

TEST(BuildKey, RefusesSegmentsOutsideTheRecordOrTheKey) {
  const uint8_t record[12] = {'A'};
  std::array<uint8_t, 16> key{};
  uint16_t length = 99;
  // One byte short: the number segment ends beyond the record.
  EXPECT_EQ(build_key(question_def(), record, 11, key.data(), &length), kSegmentBeyondRecord);
  // A refusal still writes the length, replacing the 99 with 0.
  EXPECT_EQ(length, 0);

  const IsamKeySegment negative[] = {{-1, 4, 0}};
  IsamIndexDef d = question_def();
  d.segment_defs = negative;
  d.segment_count = 1;
  EXPECT_EQ(build_key(d, record, 12, key.data(), &length), kSegmentBeyondRecord);

  // Both segments lie inside the 12-byte record, but together they need 16 bytes of a 12-byte key.
  const IsamKeySegment too_long[] = {{0, 8, 0}, {0, 8, 0}};
  d.segment_defs = too_long;
  d.segment_count = 2;
  EXPECT_EQ(build_key(d, record, 12, key.data(), &length), kBadSegmentLength);

  d = question_def();
  // The array still holds two segments, so the count must be refused before a third is read.
  d.segment_count = 8;
  EXPECT_EQ(build_key(d, record, 12, key.data(), &length), kTooManySegments);
}

TEST(BuildKey, DuplicatesKeyLeavesTheTrailingPositionBytesZero) {
  const IsamKeySegment segments[] = {{0, 8, 0}};
  IsamIndexDef d = question_def();
  d.key_len = 12;
  d.allow_duplicates = 1;
  d.segment_count = 1;
  d.segment_defs = segments;
  const uint8_t record[8] = {'C', 'L', 'S'};
  std::array<uint8_t, 12> key;
  // Filled with a non-zero byte, so the last four bytes are 0 only if build_key writes them: the
  // segment covers 8 of the 12.
  key.fill(0xEE);
  uint16_t length = 0;
  ASSERT_EQ(build_key(d, record, sizeof record, key.data(), &length), kOk);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(std::memcmp(key.data(), record, 8), 0);
  EXPECT_EQ(key[8] | key[9] | key[10] | key[11], 0);
}

}  // namespace
}  // namespace store
