/*
 * Checks that a question and its packed bytes convert into each other, first against literal byte
 * strings and then against pack_record working on a QuestionRecord. The unpacking cases feed
 * complete, shortened and overlong records, and further cases check class codes and search keys as
 * bytes. The fixture at the end creates a file set in a temporary directory, adds packed questions
 * through the store and finds them again by key, so packing, key building and the file set's
 * definition have to agree. There the store must be initialised and the files created before the
 * first add, and a search must come before the re-read or the walk that continues from it.
 */
#include "question/packed_question.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/errors.h"
#include "store/store.h"

namespace question {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies by iterator, so NULs inside the text are kept; class code padding and empty texts depend
// on that.
Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Takes only a literal of eight characters plus its closing NUL, so padding must be spelled out:
// "BIO\0\0\0\0\0" compiles, "BIO" does not. The closing NUL is not copied, which lets "ABCDEFGH"
// fill the whole code.
ClassCode code(const char (&text)[kClassCodeSize + 1]) {
  ClassCode c{};
  std::memcpy(c.data(), text, kClassCodeSize);
  return c;
}

// The packed record spelled out byte by byte: class code, number low byte first, question,
// answer, eleven empty strings.
TEST(Pack, WritesTheRecordByteForByte) {
  struct Case {
    const char* name;
    Question question;
    std::string expected;
  };
  const std::string reserved(11, '\0');
  // The lengths are given because the literals hold NULs. With both texts empty, 8 class bytes, 4
  // number bytes and 2 NULs make 14, and the eleven reserved NULs bring the record to 25.
  const Case cases[] = {
      {"both texts empty",
       {code("BIO\0\0\0\0\0"), 1, "", ""},
       std::string("BIO\0\0\0\0\0\x01\0\0\0\0\0", 14) + reserved},
      {"number low byte first",
       {code("TEST101\0"), 0x01020304, "q?", "a"},
       std::string("TEST101\0\x04\x03\x02\x01q?\0a\0", 17) + reserved},
      {"negative number",
       {code("A\0\0\0\0\0\0\0"), -2, "", "x"},
       std::string("A\0\0\0\0\0\0\0\xfe\xff\xff\xff\0x\0", 15) + reserved},
      {"eight-byte class code kept whole",
       {code("ABCDEFGH"), 7, "", ""},
       std::string("ABCDEFGH\x07\0\0\0\0\0", 14) + reserved},
      {"a text longer than the field, written whole",
       {code("X\0\0\0\0\0\0\0"), 0, std::string(1200, 'q'), ""},
       std::string("X\0\0\0\0\0\0\0\0\0\0\0", 12) + std::string(1200, 'q') + std::string(2, '\0') +
           reserved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pack(c.question), bytes(c.expected));
    EXPECT_EQ(packed_length(c.question), c.expected.size());
    // One byte more than the record needs: the last 0x7f survives only if pack_into stops at the
    // packed length.
    std::vector<uint8_t> buffer(c.expected.size() + 1, 0x7f);
    EXPECT_EQ(pack_into(c.question, buffer.data()), c.expected.size());
    EXPECT_EQ(buffer.back(), 0x7f) << "wrote past the packed length";
    // Reads the number back out of the packed bytes, so fe ff ff ff has to come out as -2 again.
    EXPECT_EQ(number_of(buffer.data()), c.question.number);
  }
}

// The value form and the program's record form pack to the same bytes: both follow record.h.
TEST(Pack, AgreesWithThePackedFormOfTheProgramsRecord) {
  // The texts go no further than kMaxTextLength because the record form keeps them in fixed
  // arrays, where the 1200-byte text used above would not fit.
  const Question cases[] = {
      {class_code_of("BIO"), 1, "", ""},
      {class_code_of("TEST101"), 2147483647, "What is two and two?", "Four"},
      {class_code_of("Z"), -5, std::string(kMaxTextLength, 'q'), std::string(kMaxTextLength, 'a')},
      {class_code_of(""), 0, "line one\nline two", "\t"},
  };
  for (const Question& q : cases) {
    SCOPED_TRACE(q.question.substr(0, 20));
    static QuestionRecord record;
    RecordLayout layout{};
    init_record_layout(layout, record);
    // The static record still holds the previous case. Zeroing it also supplies the NUL after each
    // text, which the copies below do not bring, and empties the reserved strings. The layout
    // stays valid because it holds addresses, not contents.
    std::memset(&record, 0, sizeof record);
    std::memcpy(record.ts_classno, q.class_code.data(), kClassCodeSize);
    record.ts_questno = q.number;
    std::memcpy(record.ts_question, q.question.data(), q.question.size());
    std::memcpy(record.ts_answer, q.answer.data(), q.answer.size());
    std::vector<uint8_t> program(kPackedBufferSize);
    const int32_t length =
        pack_record(reinterpret_cast<char*>(program.data()), layout.field_address,
                    layout.field_length, layout.field_type, kRecordFieldCount);
    program.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(pack(q), program);
    EXPECT_LE(packed_length(q), kPackedBufferSize);
  }
}

// A record that stops early still yields a question: what is there is used and the rest is empty
// or zero, so number bytes 05 01 alone give 0x0105. An eight-byte class code does not survive a
// round trip, since pack writes the eighth byte and unpack drops it.
TEST(Unpack, ReadsWhatIsThereWithinTheLengthGiven) {
  struct Case {
    const char* name;
    std::string record;  // the bytes, copied to a buffer of exactly this length
    Question expected;
  };
  const Case cases[] = {
      {"a whole record",
       std::string("BIO\0\0\0\0\0\x0a\0\0\0q\0a\0", 16) + std::string(11, '\0'),
       {code("BIO\0\0\0\0\0"), 10, "q", "a"}},
      {"the eighth class byte is dropped",
       std::string("ABCDEFGH\x01\x01\0\0q\0a\0", 16),
       {code("ABCDEFG\0"), 257, "q", "a"}},
      {"a record ending inside the question",
       std::string("BIO\0\0\0\0\0\x01\0\0\0que", 15),
       {code("BIO\0\0\0\0\0"), 1, "que", ""}},
      {"a record ending after the question's NUL",
       std::string("BIO\0\0\0\0\0\x01\0\0\0q\0", 14),
       {code("BIO\0\0\0\0\0"), 1, "q", ""}},
      {"a record shorter than its fixed part",
       std::string("BIO\0\0\0\0\0\x05\x01", 10),
       {code("BIO\0\0\0\0\0"), 0x0105, "", ""}},
      {"nothing at all", "", {}},
      {"texts longer than the fields are read whole",
       std::string("X\0\0\0\0\0\0\0\0\0\0\0", 12) + std::string(1200, 'q') + '\0' +
           std::string(1001, 'a') + '\0',
       {code("X\0\0\0\0\0\0\0"), 0, std::string(1200, 'q'), std::string(1001, 'a')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the record's bytes, so a read past the length shows under ASan.
    const auto copy = std::make_unique<uint8_t[]>(c.record.size() + 1);
    std::memcpy(copy.get(), c.record.data(), c.record.size());
    EXPECT_EQ(unpack(copy.get(), c.record.size()), c.expected);
  }
}

TEST(Unpack, TakesTheWholeRecordBufferWhenTheLengthIsUnknown) {
  // As after a re-read: the record at the start of the buffer, the buffer's other bytes left
  // from before.
  const Question q{class_code_of("TEST101"), 42, "What?", "That."};
  // The record takes 12 + 6 + 6 + 11 = 35 bytes and the rest stays 'z'. Each text must therefore
  // end at its NUL; if the buffer's length decided, the filler would run into the question.
  std::vector<uint8_t> buffer(kPackedBufferSize, 'z');
  pack_into(q, buffer.data());
  EXPECT_EQ(unpack(buffer.data(), buffer.size()), q);
}

TEST(ClassCode, FromAndToText) {
  struct Case {
    std::string text;
    ClassCode expected;
    std::string back;
  };
  const Case cases[] = {
      {"", code("\0\0\0\0\0\0\0\0"), ""},
      {"BIO", code("BIO\0\0\0\0\0"), "BIO"},
      {"TEST101", code("TEST101\0"), "TEST101"},
      {"INTRODUCTION", code("INTRODU\0"), "INTRODU"},  // cut to 7
      {std::string("A\0B", 3), code("A\0\0\0\0\0\0\0"), "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(class_code_of(c.text), c.expected);
    EXPECT_EQ(class_text(c.expected), c.back);
  }
  // class_code_of leaves the eighth byte zero, so this code is built directly. With no NUL to stop
  // at, class_text must stop after eight bytes.
  EXPECT_EQ(class_text(code("ABCDEFGH")), "ABCDEFGH");
}

// High byte first makes a byte-by-byte comparison follow the number: 255 is 00 00 00 ff and sorts
// before 256, 00 00 01 00. In the record's low-byte-first order 256 would come first.
TEST(QuestionKey, IsTheClassCodeThenTheNumberHighByteFirst) {
  struct Case {
    int32_t number;
    std::string number_bytes;
  };
  const Case cases[] = {
      {1, std::string("\0\0\0\x01", 4)},
      {258, std::string("\0\0\x01\x02", 4)},
      {0x7f000000, std::string("\x7f\0\0\0", 4)},
      {-1, "\xff\xff\xff\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const QuestionKey key = question_key(class_code_of("BIO"), c.number);
    EXPECT_EQ(std::string(key.begin(), key.end()),
              std::string("BIO\0\0\0\0\0", 8) + c.number_bytes);
  }
}

// The key built here is the key the store builds from the record by the file set's
// definition: an equal search with it finds exactly its question, and a class's set comes in
// number order across the bytes of the number.
class QuestionKeyInStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/drillpad-question-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be a writable array and dir_ can be
    // set only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    def_ = std::make_unique<QuestionFileDef>(dir_ + "/" + kFileSetName);
    ASSERT_EQ(init_store(store_), store::kOk);
    ASSERT_EQ(store_.isam_create_files(def_->def()), store::kOk);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, possibly before def_ was made. The
    // files are closed before the store shuts down and before their directory is removed.
    if (def_ != nullptr) (void)store_.isam_close_files(def_->def());
    (void)store_.isam_shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int data_no() const { return def_->def().data_file_no; }
  int index_no() const { return data_no() + 1; }
  // A failed ASSERT here returns from add only; the calling test is marked failed but carries on.
  void add(const Question& q) {
    const Bytes r = pack(q);
    ASSERT_EQ(store_.isam_add_vrecord(data_no(), r.data(), static_cast<int32_t>(r.size())),
              store::kOk);
  }

  std::string dir_;
  store::Store store_;
  std::unique_ptr<QuestionFileDef> def_;
};

TEST_F(QuestionKeyInStore, FindsEachQuestionAndOrdersAClassByNumber) {
  // Out of order on purpose, with neighbours on both sides of a byte boundary, such as 255 and
  // 256, so that neither insertion order nor a wrong byte order could pass.
  const int32_t numbers[] = {65536, 1, 256, 2147483647, 255, 2};
  for (int32_t n : numbers) {
    add({class_code_of("BIO"), n, "bio " + std::to_string(n), ""});
    // BIO is a prefix of BIO1, and both classes get the same numbers. Only the zero padding in the
    // fourth byte of the code keeps their keys apart.
    add({class_code_of("BIO1"), n, "bio1 " + std::to_string(n), ""});
  }
  uint8_t record[kPackedBufferSize];
  for (int32_t n : numbers) {
    SCOPED_TRACE(n);
    const QuestionKey key = question_key(class_code_of("BIO"), n);
    ASSERT_EQ(
        store_.isam_first_in_set(index_no(), key.data(), record, static_cast<int>(key.size())),
        store::kOk);
    EXPECT_EQ(number_of(record), n);
    // The number is checked on what the search delivered, the text only after this re-read. The
    // stored length is not known here, so unpack gets the whole buffer.
    ASSERT_EQ(store_.isam_reread_vrecord(data_no(), record, sizeof record), store::kOk);
    EXPECT_EQ(unpack(record, sizeof record).question, "bio " + std::to_string(n));
  }
  // 3 lies between stored numbers, so this shows that a search for a full key does not settle for
  // the next higher one.
  const QuestionKey missing = question_key(class_code_of("BIO"), 3);
  EXPECT_EQ(store_.isam_first_in_set(index_no(), missing.data(), record,
                                     static_cast<int>(missing.size())),
            store::kNotFound);

  std::vector<int32_t> walked;
  const ClassCode bio = class_code_of("BIO");
  // Passing only the eight class bytes makes the set all keys that begin with them, whereas the
  // full key above matched a single question.
  int16_t e =
      store_.isam_first_in_set(index_no(), bio.data(), record, static_cast<int>(kClassCodeSize));
  for (; e == store::kOk; e = store_.isam_next_in_set(index_no(), record)) {
    walked.push_back(number_of(record));
  }
  // The loop stops on any result other than kOk; this tells the normal end of the set from a
  // failure halfway.
  EXPECT_EQ(e, store::kNotFound);
  EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 255, 256, 65536, 2147483647}));
}

}  // namespace
}  // namespace question
