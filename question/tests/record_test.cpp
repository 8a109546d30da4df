/*
 * Tests the fixed-size question record: its layout tables, packing, unpacking and the reset to a
 * bare class code. init_record_layout ties a layout to one record through parallel arrays of field
 * address, length and type, and pack_record and unpack_record reach the record through those
 * arrays, so the layout must be set up first. Expected bytes are put together by small helpers
 * independent of the code under test. Malformed input is unpacked over marker bytes between guard
 * zones, which tells bytes that were written from bytes that were left alone.
 */
#include "question/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace question {
namespace {

// A record between two guard zones, all filled with a marker byte, so that a write past the
// record shows in the guards and a write past a field shows in the bytes the field should not
// have touched.
constexpr unsigned char kMark = 0xA5;

struct GuardedRecord {
  unsigned char before[64];
  QuestionRecord record;
  unsigned char after[64];

  // One memset covers guards and record alike, so the record starts as marker bytes and not as
  // zeros: a test has to set each field it means to pack.
  GuardedRecord() { std::memset(static_cast<void*>(this), kMark, sizeof *this); }

  bool guards_intact() const {
    for (unsigned char b : before) {
      if (b != kMark) return false;
    }
    for (unsigned char b : after) {
      if (b != kMark) return false;
    }
    // The fifteen fields fill offsets 0 to 2033 without a gap, so spare belongs to none of them
    // and unpacking must leave it alone too.
    const auto* spare = reinterpret_cast<const unsigned char*>(record.spare);
    return spare[0] == kMark && spare[1] == kMark;
  }
};

// Builds a packed record byte by byte: "12 fixed bytes" then the given pieces as they stand.
std::string fixed_part(const char* classno, int32_t questno) {
  // Starts as zeros, so a short class code is already padded. classno may have at most 8
  // characters, because bytes 8 to 11 are then overwritten by the number.
  std::string s(12, '\0');
  std::memcpy(s.data(), classno, std::strlen(classno));
  // Shifting gives the low byte first whatever the machine's own order: 0x01020304 becomes 04 03
  // 02 01.
  for (int i = 0; i < 4; ++i) s[8 + i] = static_cast<char>((questno >> (8 * i)) & 0xFF);
  return s;
}

std::string cstr(const char* s) {
  // The + 1 takes in the closing NUL, which the packed form needs after each string.
  return std::string(s, std::strlen(s) + 1);
}

std::string empty_strings(int n) {
  return std::string(static_cast<std::size_t>(n), '\0');
}

// Unpacks from a heap copy of exactly the record's bytes, so that a read past the end is caught
// by AddressSanitizer.
bool unpack_exact(const std::string& bytes, RecordLayout& layout) {
  // An empty record still gets one allocated byte, while the length handed on stays 0.
  auto copy = std::make_unique<char[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return unpack_record(copy.get(), static_cast<int32_t>(bytes.size()), layout.field_address,
                       layout.field_length, layout.field_type, kRecordFieldCount);
}

// Returns the number of bytes written. The out buffer carries no length of its own, so the callers
// here give it kPackedBufferSize bytes.
int32_t pack(const RecordLayout& layout, char* out) {
  return pack_record(out, layout.field_address, layout.field_length, layout.field_type,
                     kRecordFieldCount);
}

TEST(RecordLayoutTables, DescribeTheFifteenFieldsOfTheTarget) {
  QuestionRecord rec{};
  RecordLayout layout{};
  init_record_layout(layout, rec);
  const int32_t lengths[kRecordFieldCount] = {8, 4, 1000, 1000, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  // Each offset is the one before plus its length: 8 + 4 = 12, 12 + 1000 = 1012, 1012 + 1000 =
  // 2012, then steps of 2. Padding between two fields would break this.
  const std::size_t offsets[kRecordFieldCount] = {0,    8,    12,   1012, 2012, 2014, 2016, 2018,
                                                  2020, 2022, 2024, 2026, 2028, 2030, 2032};
  const char* base = reinterpret_cast<const char*>(&rec);
  for (int i = 0; i < kRecordFieldCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layout.field_length[i], lengths[i]);
    // Type 0 is the class code, copied at its full width; 1 is the number; 2 marks the thirteen
    // NUL-terminated strings.
    EXPECT_EQ(layout.field_type[i], i == 0 ? 0 : i == 1 ? 1 : 2);
    EXPECT_EQ(layout.field_address[i], base + offsets[i]);
  }
}

TEST(PackRecord, PacksToTheExpectedBytes) {
  struct Case {
    const char* name;
    const char* classno;
    int32_t questno;
    std::string question;
    std::string answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"all texts empty", "", 0, "", "", std::string(25, '\0')},
      {"BIO 1 abc de", "BIO", 1, "abc", "de",
       std::string("BIO\0\0\0\0\0"
                   "\x01\0\0\0"
                   "abc\0"
                   "de\0",
                   19) +
           empty_strings(11)},
      {"longest texts the areas allow", "TEST101", 0x01020304, std::string(998, 'q'),
       std::string(998, 'a'),
       fixed_part("TEST101", 0x01020304) + cstr(std::string(998, 'q').c_str()) +
           cstr(std::string(998, 'a').c_str()) + empty_strings(11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuestionRecord rec{};
    RecordLayout layout{};
    init_record_layout(layout, rec);
    // The longest code used, TEST101, fills the 8 bytes exactly once its NUL is counted.
    std::strcpy(rec.ts_classno, c.classno);
    rec.ts_questno = c.questno;
    std::strcpy(rec.ts_question, c.question.c_str());
    std::strcpy(rec.ts_answer, c.answer.c_str());

    std::vector<char> out(kPackedBufferSize, '\x7f');
    const int32_t n = pack(layout, out.data());
    ASSERT_EQ(n, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), c.expected);
    EXPECT_EQ(out[static_cast<std::size_t>(n)], '\x7f') << "wrote past the packed length";
  }
  // The listed lengths of the first rows, stated outright.
  EXPECT_EQ(cases[0].expected.size(), 25u);
  // 12 fixed bytes, "abc" and "de" with their NULs (4 + 3) and 11 reserved NULs make 30; in the
  // next row 12 + 999 + 999 + 11 makes 2021.
  EXPECT_EQ(cases[1].expected.size(), 30u);
  EXPECT_EQ(cases[2].expected.size(), 2021u);
}

TEST(PackRecord, CutsAStringFieldThatHasNoNulWithinItsWidth) {
  GuardedRecord g;
  RecordLayout layout{};
  init_record_layout(layout, g.record);
  std::memcpy(g.record.ts_classno, "BIO\0\0\0\0\0", 8);
  g.record.ts_questno = 7;
  // All 1000 bytes are 'q', so packing must stop at 999 and add the NUL itself instead of running
  // on into the answer.
  std::memset(g.record.ts_question, 'q', sizeof g.record.ts_question);  // no NUL at all
  std::strcpy(g.record.ts_answer, "de");
  // Fields 4 to 14 are the reserved strings. They still hold marker bytes without a NUL, and would
  // otherwise be packed as one marker character each.
  for (int i = 4; i < kRecordFieldCount; ++i) layout.field_address[i][0] = '\0';
  // Has to follow the loop, which would blank its first byte. Of the 2 bytes only "x" fits beside
  // a NUL, so "y" is lost.
  std::memcpy(g.record.ts_reserved2, "xy", 2);  // no NUL within its 2 bytes

  std::vector<char> out(kPackedBufferSize);
  const int32_t n = pack(layout, out.data());
  const std::string expected = fixed_part("BIO", 7) + std::string(999, 'q') + std::string(1, '\0') +
                               cstr("de") + empty_strings(1) + cstr("x") + empty_strings(9);
  ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), expected);
}

TEST(UnpackRecord, RoundTripRestoresAllFifteenFields) {
  static QuestionRecord cur;
  static char packed[kPackedBufferSize];
  RecordLayout record_layout{};
  init_record_layout(record_layout, cur);
  std::memset(&cur, 0, sizeof cur);
  std::strcpy(cur.ts_classno, "CHEM2");
  cur.ts_questno = -123456;
  std::strcpy(cur.ts_question, "What is the pH of pure water?");
  std::strcpy(cur.ts_answer, "7");
  std::strcpy(cur.ts_reserved4, "r");
  std::strcpy(cur.ts_unused, "u");
  const QuestionRecord before = cur;

  const int32_t n = pack(record_layout, packed);
  // Fixed part 12, question 29 + 1, then "7", "r" and "u" at 2 bytes each, and one NUL for each of
  // the nine empty strings.
  EXPECT_EQ(n, 12 + 30 + 2 + 2 + 2 + 9);
  // Unpacking does not touch what lies past a string's NUL, so the record must start from zeros,
  // as it did before packing, for the whole-record memcmp to hold.
  std::memset(&cur, 0, sizeof cur);
  EXPECT_TRUE(unpack_record(packed, n, record_layout.field_address, record_layout.field_length,
                            record_layout.field_type, kRecordFieldCount));
  EXPECT_EQ(std::memcmp(&cur, &before, sizeof cur), 0);
}

TEST(UnpackRecord, LeavesStringBytesPastTheNulAsTheyWere) {
  GuardedRecord g;
  RecordLayout layout{};
  init_record_layout(layout, g.record);
  const std::string bytes = fixed_part("BIO", 1) + cstr("abc") + cstr("de") + empty_strings(11);
  EXPECT_TRUE(unpack_exact(bytes, layout));
  EXPECT_STREQ(g.record.ts_question, "abc");
  // "abc" and its NUL take indexes 0 to 3, so 4 is the first byte that must stay marked; an empty
  // reserved string uses only index 0.
  EXPECT_EQ(static_cast<unsigned char>(g.record.ts_question[4]), kMark);
  EXPECT_EQ(static_cast<unsigned char>(g.record.ts_reserved1[1]), kMark);
  EXPECT_TRUE(g.guards_intact());
}

// Records that this program never writes. Each is unpacked over a record full of marker bytes
// from a heap copy of exactly its bytes: every string must end up NUL-terminated inside its
// field, nothing outside the record may change, and no byte past the record may be read.
TEST(UnpackRecord, CutsMalformedRecordsWithinTheirFieldsAndSaysSo) {
  struct Case {
    const char* name;
    std::string bytes;
    // The expected return value. False does not mean that nothing was unpacked: the fields are
    // filled as far as the bytes go, and missing strings become empty.
    bool well_formed;
    std::string classno;  // the 8 bytes expected in ts_classno
    int32_t questno;
    std::string question;
    std::string answer;
    std::string reserved[11];
  };
  const std::string eight_zero(8, '\0');
  const std::string bio = std::string("BIO") + std::string(5, '\0');
  // An overlong string is cut in its field but skipped up to its NUL in the input: of 1500 'q' 999
  // are kept, and the answer is still "de". Likewise "xyz" leaves "x" and the next string is still
  // "k". With no NUL the string swallows the rest of the record, and the later ones are empty.
  const std::vector<Case> cases = {
      {"longest question that fits",
       fixed_part("BIO", 1) + cstr(std::string(999, 'q').c_str()) + cstr("de") + empty_strings(11),
       true,
       bio,
       1,
       std::string(999, 'q'),
       "de",
       {}},
      {"bytes after the last string are ignored",
       fixed_part("BIO", 1) + cstr("abc") + cstr("de") + empty_strings(11) + "trailing",
       true,
       bio,
       1,
       "abc",
       "de",
       {}},
      {"over-long question",
       fixed_part("BIO", 2) + cstr(std::string(1500, 'q').c_str()) + cstr("de") + empty_strings(11),
       false,
       bio,
       2,
       std::string(999, 'q'),
       "de",
       {}},
      {"no NUL at all",
       fixed_part("BIO", 3) + std::string(40, 'x'),
       false,
       bio,
       3,
       std::string(40, 'x'),
       "",
       {}},
      {"over-long text with no NUL",
       fixed_part("BIO", 3) + std::string(3000, 'x'),
       false,
       bio,
       3,
       std::string(999, 'x'),
       "",
       {}},
      {"shorter than the fixed part", std::string("BIO\0\0", 5), false, bio, 0, "", "", {}},
      {"fixed part cut inside the number",
       fixed_part("BIO", 0x0A0B0C0D).substr(0, 10),
       false,
       bio,
       0x0C0D,
       "",
       "",
       {}},
      {"empty record", std::string(), false, eight_zero, 0, "", "", {}},
      {"ends after the answer",
       fixed_part("BIO", 4) + cstr("abc") + cstr("de"),
       false,
       bio,
       4,
       "abc",
       "de",
       {}},
      {"reserved string longer than 1",
       fixed_part("BIO", 5) + cstr("abc") + cstr("de") + empty_strings(2) + cstr("xyz") +
           cstr("k") + empty_strings(7),
       false,
       bio,
       5,
       "abc",
       "de",
       {"", "", "x", "k", "", "", "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GuardedRecord g;
    RecordLayout layout{};
    init_record_layout(layout, g.record);
    EXPECT_EQ(unpack_exact(c.bytes, layout), c.well_formed);
    EXPECT_TRUE(g.guards_intact());
    // Compares all 8 bytes, so a class code cut short by the input must be filled up with zeros;
    // leftover marker bytes would fail.
    EXPECT_EQ(std::string(g.record.ts_classno, 8), c.classno);
    EXPECT_EQ(g.record.ts_questno, c.questno);
    for (int i = 2; i < kRecordFieldCount; ++i) {
      SCOPED_TRACE(i);
      const char* field = layout.field_address[i];
      const auto width = static_cast<std::size_t>(layout.field_length[i]);
      // Bounded by the field's width: a string without a NUL gives len equal to width instead of
      // running on into the next field.
      const std::size_t len = strnlen(field, width);
      ASSERT_LT(len, width) << "string not terminated within its field";
      // Field 4 is the first reserved string, hence the shift by 4.
      const std::string& want = i == 2 ? c.question : i == 3 ? c.answer : c.reserved[i - 4];
      EXPECT_EQ(std::string(field, len), want);
      // The bytes past the NUL were not touched.
      for (std::size_t k = len + 1; k < width; ++k) {
        ASSERT_EQ(static_cast<unsigned char>(field[k]), kMark) << "byte " << k;
      }
    }
  }
}

TEST(ResetCurrentRecord, LeavesOnlyTheClassCode) {
  struct Case {
    const char* name;
    char class_code[kClassCodeSize];
    std::string expected_classno;
  };
  const Case cases[] = {
      {"TEST101", {'T', 'E', 'S', 'T', '1', '0', '1', '\0'}, std::string("TEST101", 7)},
      {"short code with bytes after its NUL",
       {'B', 'I', 'O', '\0', 'Z', 'Z', 'Z', '\0'},
       std::string("BIO", 3)},
      {"class buffer without a NUL",
       {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'},
       std::string("ABCDEFG", 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static QuestionRecord record;
    // Filled with 0xFF, so each zero found below must have been written by the reset.
    std::memset(&record, 0xFF, sizeof record);
    reset_current_record(record, c.class_code);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    const std::size_t n = c.expected_classno.size();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), n), c.expected_classno);
    std::size_t nonzero = 0;
    // Counts from the end of the code, not from byte 8. That way the "ZZZ" behind the NUL of BIO
    // must not be copied, and the eighth letter of ABCDEFGH must have given way to a NUL.
    for (std::size_t i = n; i < kRecordSize; ++i) nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u) << "the " << kRecordSize - n << " bytes after the code must be zero";
  }
}

}  // namespace
}  // namespace question
